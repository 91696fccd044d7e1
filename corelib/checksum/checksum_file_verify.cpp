// Verifies the files of a directory against its checksum file: per entry the
// CRC and size that cksum prints, the size and the four-byte sample, and the
// totals of the summary line.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qlibc_checksum.h"
#include "qlibc_err.h"
#include "qlibc_proc.h"
#include "qlibc_scoped.h"
#include "checksum_line.h"

namespace {

const char kCksumPath[] = "/usr/bin/cksum";
const char kEchoPath[] = "/bin/echo";
const char kSummaryTag[] = "Qiracksum";

// A signed 32-bit total that wraps as the appliance's does.
void AddTo(int32_t *pTotal, int32_t value)
{
    *pTotal = static_cast<int32_t>(static_cast<uint32_t>(*pTotal) + static_cast<uint32_t>(value));
}

// Runs `argv` (no shell) with its standard output in a new file at the
// output path, and tells whether it ended with status 0. Whatever lies at
// the path is removed first and the file is created anew, never through a
// symbolic link: /tmp is writable by every user.
bool RunToOutputFile(const char *const argv[])
{
    const int status = QLIBCProcSpawnToFile(argv, QLIBC_CHECKSUM_TMP_PATH, 0666);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes what cksum prints for the entry's path, or the fixed words of a
// device, FIFO or link, to the output file.
bool RunEntryCommand(const char *szPath, const struct stat &st)
{
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        const char *const argv[] = {kEchoPath, "0 0", nullptr};
        return RunToOutputFile(argv);
    }
    if (S_ISLNK(st.st_mode)) {
        const std::string words = "0 " + std::to_string(st.st_size);
        const char *const argv[] = {kEchoPath, words.c_str(), nullptr};
        return RunToOutputFile(argv);
    }
    const char *const argv[] = {kCksumPath, "-o", "3", szPath, nullptr};
    return RunToOutputFile(argv);
}

// A name the entry may carry: relative, and never climbing out of the
// directory.
bool NameStaysInside(std::string_view name)
{
    if (name.front() == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// "<dir>/<name>" in a path buffer; false when it would not fit.
bool BuildPath(char (&szPath)[kChecksumPathSize], const char *szDir, std::string_view name)
{
    int n = snprintf(szPath, sizeof(szPath), "%s/%.*s", szDir, int(name.size()), name.data());
    return n >= 0 && size_t(n) < sizeof(szPath);
}

struct Totals {
    int32_t size = 0;
    int32_t offset = 0;
    int32_t sum = 0;
    bool fVerified = false;
};

// The summary line (after its '#'): the tag and the three totals.
int CheckSummary(std::string_view line, const Totals &totals)
{
    size_t pos = 1;
    if (ChecksumFieldNext(line, &pos, kChecksumNumberMax) != kSummaryTag)
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    for (int32_t total : {totals.size, totals.offset, totals.sum}) {
        std::string_view field = ChecksumFieldNext(line, &pos, kChecksumNumberMax);
        if (field.empty() || ChecksumFieldNumber(field) != total)
            return QLIBC_ERR_CHECKSUM_MISMATCH;
    }
    return totals.fVerified ? 0 : QLIBC_ERR_CHECKSUM_MISMATCH;
}

// One entry line: CRC, size, name, sample offset, sample sum.
int CheckEntry(const char *szDir, std::string_view line, Totals *pTotals)
{
    size_t pos = 0;
    std::string crc(ChecksumFieldNext(line, &pos, kChecksumNumberMax));
    std::string size(ChecksumFieldNext(line, &pos, kChecksumNumberMax));
    std::string_view name = ChecksumFieldNext(line, &pos, kChecksumNameMax);
    std::string_view offset = ChecksumFieldNext(line, &pos, kChecksumNumberMax);
    std::string_view sum = ChecksumFieldNext(line, &pos, kChecksumNumberMax);
    if (crc.empty() || size.empty() || name.empty() || offset.empty() || sum.empty())
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    // The names come with the patch: none may lead out of the directory, and
    // a path too long for its buffer is refused, never used cut.
    char szPath[kChecksumPathSize];
    if (!NameStaysInside(name) || !BuildPath(szPath, szDir, name))
        return QLIBC_ERR_CHECKSUM_MISMATCH;

    struct stat st;
    if (lstat(szPath, &st) != 0)
        return QLIBC_ERR_STAT_FAILED;
    if (!RunEntryCommand(szPath, st))
        return QLIBC_ERR_SYSTEM_CALL;

    const int32_t nOffset = ChecksumFieldNumber(offset);
    AddTo(&pTotals->offset, nOffset);
    int nSize = 0, nSum = 0;
    if (int rc = ChecksumSampleGet(szPath, nOffset, &nSize, &nSum); rc != 0)
        return rc;
    const int32_t nSumField = ChecksumFieldNumber(sum);
    if (nSumField != nSum || ChecksumFieldNumber(size) != nSize)
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    AddTo(&pTotals->sum, nSumField);
    if (int rc = ChecksumResultMatch(crc.c_str(), size.c_str()); rc != 0)
        return rc;
    AddTo(&pTotals->size, nSize);
    pTotals->fVerified = true;
    return 0;
}

}  // namespace

int ChecksumFileVerify(const char *szDir, int fStrict)
{
    char szPath[kChecksumPathSize];
    if (szDir == nullptr)
        return QLIBC_ERR_OPEN_FAILED;
    if (!BuildPath(szPath, szDir, QLIBC_CHECKSUM_FILE_NAME))
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    qlibc::UniqueFile fp(fopen(szPath, "re"));
    if (!fp)
        return QLIBC_ERR_OPEN_FAILED;

    Totals totals;
    char szLine[kChecksumLineSize];
    while (fgets(szLine, sizeof(szLine), fp.get()) != nullptr) {
        std::string_view line(szLine);
        if (line.empty() || line[0] == '\n')
            return QLIBC_ERR_CHECKSUM_MISMATCH;
        if (line[0] == '#')
            return CheckSummary(line, totals);
        if (int rc = CheckEntry(szDir, line, &totals); rc != 0)
            return rc;
    }
    if (fStrict)
        return QLIBC_ERR_CHECKSUM_MISMATCH;
    return totals.fVerified ? 0 : QLIBC_ERR_CHECKSUM_MISMATCH;
}
