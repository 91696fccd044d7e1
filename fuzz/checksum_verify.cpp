// The checksum file arrives with the patch: the fuzzed bytes are the
// checksum file of a small fixed directory holding every kind of entry, and
// are verified in both modes. Properties:
//   - the result is one of the verifier's codes, and the error state is left
//     alone;
//   - a success is earned: every entry line read names a file of the
//     directory (never one outside it), and its CRC, size and sample sum
//     are those of the file; the summary's totals are right; strict mode
//     succeeds only with a summary;
//   - strict mode differs from non-strict only by requiring the summary;
//   - a symbolic link planted at the output file is never written through,
//     and nothing but the output file is left in /tmp.
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>

#include "cksum_stand_in.h"
#include "fuzz_support.h"
#include "qlibc_checksum.h"
#include "qlibc_err.h"

namespace {

const char kDir[] = "/bootmnt";
const char kVictim[] = "/victim";
const char kVictimText[] = "must stay as it is\n";

enum class Kind {
    kRegular,
    kEmpty,
    kBlock,
    kChar,
    kFifo,
    kLink,
    kOther
};

struct Entry {
    Kind kind;
    std::string bytes;          // contents of a file, target of a link
    std::string crc;            // what cksum prints first, for regular and empty files
    std::set<int32_t> anySums;  // the sample sums of every position
};

std::map<std::string, Entry> gEntries;
std::vector<std::string> gListing;

// The sample sum at `position` of `bytes`, moved back as the format says.
int32_t SampleSumAt(const std::string &bytes, int64_t position)
{
    const int64_t size = int64_t(bytes.size());
    if (position + 3 >= size)
        position = position > 3 ? position - 4 : (size >= 4 ? size - 4 : 0);
    int32_t sum = 0;
    for (int64_t i = position; i < position + 4 && i < size; i++)
        sum += static_cast<unsigned char>(bytes[size_t(i)]);
    return sum;
}

std::string CrcOf(const std::string &path)
{
    std::string cmd = "/usr/bin/cksum -o 3 '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char word[64] = "";
    if (p == nullptr || fscanf(p, "%63s", word) != 1)
        fuzz::Die("cksum of " + path);
    pclose(p);
    return word;
}

void SetUpOnce()
{
    std::string err;
    cksum_stand_in::Sources src;
    if (!cksum_stand_in::Load(&src, &err))
        fuzz::Die(err);
    fuzz::EnterPrivateTree();
    if (!cksum_stand_in::Install(src, &err, false))
        fuzz::Die(err);
    if (mkdir(kDir, 0755) != 0 || mkdir("/bootmnt/sub", 0755) != 0)
        fuzz::Die("mkdir");

    std::string data;
    for (int i = 0; i < 40; i++)
        data += char(i * 37 + 11);
    const std::map<std::string, std::string> files = {
        {"a", "Q"},     {"abc", "xyz"},           {"four", "1234"}, {"five", "ABCDE"},
        {"data", data}, {"sub/file", "nested\n"}, {"empty", ""},    {"semi;colon$(x)", "zz"},
    };
    for (const auto &[name, bytes] : files) {
        std::string path = std::string(kDir) + "/" + name;
        fuzz::WriteFile(path, bytes);
        Entry e{bytes.empty() ? Kind::kEmpty : Kind::kRegular, bytes, CrcOf(path), {}};
        for (size_t p = 0; p < bytes.size(); p++)
            e.anySums.insert(SampleSumAt(bytes, int64_t(p)));
        gEntries[name] = e;
    }
    if (mknod("/bootmnt/blk", S_IFBLK | 0600, makedev(7, 0)) != 0 ||
        mknod("/bootmnt/chr", S_IFCHR | 0600, makedev(1, 3)) != 0 || mkfifo("/bootmnt/fifo", 0600) != 0 ||
        symlink("data", "/bootmnt/link") != 0 || symlink("/nowhere/at/all", "/bootmnt/dangling") != 0)
        fuzz::Die("special entries");
    gEntries["blk"] = Entry{Kind::kBlock, "", "", {}};
    gEntries["chr"] = Entry{Kind::kChar, "", "", {}};
    gEntries["fifo"] = Entry{Kind::kFifo, "", "", {}};
    gEntries["link"] = Entry{Kind::kLink, "data", "", {}};
    gEntries["dangling"] = Entry{Kind::kLink, "/nowhere/at/all", "", {}};
    gEntries["sub"] = Entry{Kind::kOther, "", "", {}};
    // What names leading out of the directory would reach.
    fuzz::WriteFile("/outside", "outside\n");
    fuzz::WriteFile("/bootmnt/../bootmnt-sibling", "sibling\n");
    fuzz::WriteFile(kVictim, kVictimText);
    gListing = files::List(kDir);
    gListing.push_back("checksum.qira");
    std::sort(gListing.begin(), gListing.end());
}

// ---- an independent reading of the format, to judge successes -------------

std::string_view NextField(std::string_view line, size_t *pPos, size_t max)
{
    size_t p = *pPos;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        p++;
    size_t start = p;
    while (p < line.size() && p - start < max && line[p] != ' ' && line[p] != '\t' && line[p] != '\n')
        p++;
    *pPos = p;
    return line.substr(start, p - start);
}

int32_t Number(std::string_view field)
{
    long long v = strtoll(std::string(field).c_str(), nullptr, 10);
    return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int32_t Wrap(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// The entry's name inside the directory, or "" for one that leaves it.
std::string Normalized(std::string_view name)
{
    if (name.empty() || name[0] == '/')
        return "";
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return "";
        if (!part.empty() && part != ".")
            out += (out.empty() ? "" : "/") + std::string(part);
        start = end + 1;
    }
    return out;
}

struct Totals {
    int32_t size = 0, offset = 0, sum = 0;
};

void CheckEntryEarned(std::string_view line, Totals *t)
{
    size_t p = 0;
    std::string_view crc = NextField(line, &p, 15), size = NextField(line, &p, 15), name = NextField(line, &p, 255),
                     offset = NextField(line, &p, 15), sum = NextField(line, &p, 15);
    std::string shown(line.substr(0, line.find('\n')));
    FUZZ_CHECK(!sum.empty(), "an entry without all five fields passed: [%s]", shown.c_str());
    std::string inside = Normalized(name);
    FUZZ_CHECK(!inside.empty(), "a name leaving the directory passed: [%s]", shown.c_str());
    auto it = gEntries.find(inside);
    FUZZ_CHECK(it != gEntries.end(), "a name outside the fixture passed: [%s]", shown.c_str());
    const Entry &e = it->second;
    const int32_t nOffset = Number(offset), nSum = Number(sum);
    int32_t nSize = 0;
    switch (e.kind) {
    case Kind::kRegular:
        nSize = int32_t(e.bytes.size());
        FUZZ_CHECK(crc == e.crc, "wrong CRC passed: [%s]", shown.c_str());
        if (nOffset < 0) {
            FUZZ_CHECK(e.anySums.count(nSum), "a sum of no position passed: [%s]", shown.c_str());
        } else {
            FUZZ_CHECK(nOffset >= nSize, "a negative position passed: [%s]", shown.c_str());
            FUZZ_CHECK(nSum == SampleSumAt(e.bytes, nOffset - nSize), "wrong sample passed: [%s]", shown.c_str());
        }
        break;
    case Kind::kEmpty:
        FUZZ_CHECK(crc == e.crc && nSum == 2767, "wrong empty-file entry passed: [%s]", shown.c_str());
        break;
    case Kind::kBlock:
    case Kind::kChar:
    case Kind::kFifo: {
        const int32_t fixed = e.kind == Kind::kBlock ? 2552 : e.kind == Kind::kChar ? 1814 : 1824;
        FUZZ_CHECK(crc == "0" && nSum == fixed, "wrong device or FIFO entry passed: [%s]", shown.c_str());
        break;
    }
    case Kind::kLink:
        nSize = int32_t(e.bytes.size());
        FUZZ_CHECK(crc == "0", "a link with a CRC passed: [%s]", shown.c_str());
        if (nOffset < 0)
            FUZZ_CHECK(nSum >= 0 && nSum < nSize, "a link's sum beyond its length passed: [%s]", shown.c_str());
        else
            FUZZ_CHECK(nSum == nOffset - nSize, "a link's wrong sum passed: [%s]", shown.c_str());
        break;
    case Kind::kOther: FUZZ_CHECK(false, "a directory passed: [%s]", shown.c_str());
    }
    FUZZ_CHECK(size == std::to_string(nSize), "a size other than cksum's passed: [%s]", shown.c_str());
    t->size = Wrap(t->size, nSize);
    t->offset = Wrap(t->offset, nOffset);
    t->sum = Wrap(t->sum, nSum);
}

// Judges a verification that returned 0; true when it ended at a summary.
bool CheckSuccessEarned(const uint8_t *data, size_t size)
{
    Totals t;
    bool fAny = false;
    size_t pos = 0;
    while (pos < size) {
        // A line, or a piece of one, as a 512-byte buffer takes it.
        size_t end = pos;
        while (end < size && end - pos < 511)
            if (data[end++] == '\n')
                break;
        std::string piece(reinterpret_cast<const char *>(data) + pos, end - pos);
        pos = end;
        std::string_view line(piece.c_str());
        FUZZ_CHECK(!line.empty() && line[0] != '\n', "an empty line passed");
        if (line[0] == '#') {
            size_t p = 1;
            std::string_view tag = NextField(line, &p, 15), s = NextField(line, &p, 15), o = NextField(line, &p, 15),
                             u = NextField(line, &p, 15);
            std::string shown(line.substr(0, line.find('\n')));
            FUZZ_CHECK(tag == "Qiracksum", "a '#' line without the tag passed: [%s]", shown.c_str());
            FUZZ_CHECK(!u.empty() && Number(s) == t.size && Number(o) == t.offset && Number(u) == t.sum,
                       "a wrong summary passed: [%s], totals %d %d %d", shown.c_str(), t.size, t.offset, t.sum);
            FUZZ_CHECK(fAny, "a summary without entries passed");
            return true;
        }
        CheckEntryEarned(line, &t);
        fAny = true;
    }
    FUZZ_CHECK(fAny, "a file without entries passed");
    return false;
}

int Verify(int fStrict)
{
    srandom(1);
    QLIBCErrSet(0x5A00, "fuzz", 1);
    int rc = ChecksumFileVerify(kDir, fStrict);
    FUZZ_CHECK(QLIBCErrGet() == 0x5A00 && QLIBCErrLineGet() == 1, "the verifier changed the error state");
    static const std::set<int> kCodes = {0,
                                         QLIBC_ERR_OPEN_FAILED,
                                         QLIBC_ERR_READ_FAILED,
                                         QLIBC_ERR_SEEK_FAILED,
                                         QLIBC_ERR_STAT_FAILED,
                                         QLIBC_ERR_CHECKSUM_OFFSET,
                                         QLIBC_ERR_CHECKSUM_MISMATCH,
                                         QLIBC_ERR_SYSTEM_CALL};
    FUZZ_CHECK(kCodes.count(rc), "unknown result 0x%04X", rc);
    return rc;
}

void CheckTmpAndVictim()
{
    std::vector<std::string> left = fuzz::LeftInTmp();
    FUZZ_CHECK(left.empty() || left == std::vector<std::string>{"cksum.tmp"}, "/tmp holds %zu entries", left.size());
    // A regular file, or the planted link when no entry got as far as its
    // command.
    struct stat st;
    char target[64] = "";
    if (!left.empty())
        FUZZ_CHECK(lstat(QLIBC_CHECKSUM_TMP_PATH, &st) == 0 &&
                       (S_ISREG(st.st_mode) ||
                        (S_ISLNK(st.st_mode) && readlink(QLIBC_CHECKSUM_TMP_PATH, target, sizeof(target) - 1) > 0 &&
                         strcmp(target, kVictim) == 0)),
                   "the output file is neither a file nor the planted link");
    FUZZ_CHECK(fuzz::ReadFile(kVictim) == kVictimText, "written through the planted link");
    FUZZ_CHECK(files::List(kDir) == gListing, "the directory changed");
}

}  // namespace

int FuzzOne(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        SetUpOnce();
        ready = true;
    }
    // Each entry costs a program run: longer files add time, not paths.
    if (size > 2048 || std::count(data, data + size, '\n') > 8)
        return 0;
    fuzz::WriteFile("/bootmnt/checksum.qira", data, size);

    unlink(QLIBC_CHECKSUM_TMP_PATH);
    const int rcLoose = Verify(0);
    CheckTmpAndVictim();
    // The second run finds a link planted at the output file.
    unlink(QLIBC_CHECKSUM_TMP_PATH);
    if (symlink(kVictim, QLIBC_CHECKSUM_TMP_PATH) != 0)
        fuzz::Die("plant link");
    const int rcStrict = Verify(1);
    CheckTmpAndVictim();
    if (getenv("FUZZ_VERBOSE") != nullptr)
        fprintf(stderr, "  non-strict 0x%04X, strict 0x%04X\n", rcLoose, rcStrict);

    if (rcLoose != 0) {
        FUZZ_CHECK(rcStrict == rcLoose, "strict 0x%04X, non-strict 0x%04X", rcStrict, rcLoose);
        return 0;
    }
    const bool fSummary = CheckSuccessEarned(data, size);
    FUZZ_CHECK(rcStrict == (fSummary ? 0 : QLIBC_ERR_CHECKSUM_MISMATCH), "strict 0x%04X after non-strict success",
               rcStrict);
    return 0;
}
