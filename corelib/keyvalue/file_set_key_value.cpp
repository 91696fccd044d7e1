// Sets one key of a key=value file: a missing file is created, an existing one
// is rewritten into a copy beside it that then replaces it by rename().
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "qlibc_err.h"
#include "qlibc_keyvalue.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "file_set_key_value";

namespace {

const char kDefaultFormat[] = "%s=%s\n";

// The temporary copy: closed and removed unless it has been put in place.
struct TempCopy {
    std::string name;
    qlibc::UniqueFile fp;
    bool fInPlace = false;
    ~TempCopy()
    {
        fp.reset();
        if (!fInPlace && !name.empty())
            unlink(name.c_str());
    }
};

// The key as the line writes it: the text in front of the '=' that ends the
// key ('=' characters at the line's start belong to it), or the whole line
// without its line end when no '=' follows the key.
std::string KeyAsWritten(std::string_view line)
{
    size_t start = line.find_first_not_of('=');
    size_t eq = start == std::string_view::npos ? std::string_view::npos : line.find('=', start);
    if (eq != std::string_view::npos)
        return std::string(line.substr(0, eq));
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return std::string(line);
}

// A stream on open(szPath, flags, 0666); null, with errno from the call that
// failed, when either the open or the stream fails.
qlibc::UniqueFile OpenStream(const char *szPath, int flags, const char *szMode)
{
    qlibc::UniqueFd fd(open(szPath, flags, 0666));
    if (!fd.Valid())
        return nullptr;
    return qlibc::FdOpen(fd, szMode);
}

// Writes the one line of a file that does not exist yet. The name must not
// exist, not even as a symbolic link.
int CreateWithLine(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    qlibc::UniqueFile fp = OpenStream(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, "w");
    if (!fp)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, -1);
    bool ok = fprintf(fp.get(), szFormat, szKey, szValue) >= 0;
    ok = ok && fflush(fp.get()) == 0;
    ok = ok && fsync(fileno(fp.get())) == 0;
    ok = fclose(fp.release()) == 0 && ok;
    if (!ok)
        return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, -1);
    return 1;
}

// The arguments: all three given, and no line end in the key or the value,
// which would add lines, and keys, to the file.
bool ArgumentsValid(const char *szPath, const char *szKey, const char *szValue)
{
    if (szPath == nullptr || szKey == nullptr || szValue == nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, false);
    if (strpbrk(szKey, "\r\n") != nullptr || strpbrk(szValue, "\r\n") != nullptr)
        return QLIBC_ERR_FAIL(QLIBC_ERR_BAD_PARAMETER, false);
    return true;
}

// The file to rewrite, open for reading, with its status in *pSt. Null with
// *pfMissing set when nothing is at the path; otherwise null, after the
// record of why, when it cannot be rewritten. A symbolic link at the path is
// never followed, neither to read nor to write: it could point anywhere (the
// message file lives in /tmp). Nor does the open wait for a writer of a FIFO
// planted there.
qlibc::UniqueFile OpenToRewrite(const char *szPath, struct stat *pSt, bool *pfMissing)
{
    *pfMissing = false;
    qlibc::UniqueFile in = OpenStream(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, "r");
    if (!in) {
        if (errno == ENOENT) {
            *pfMissing = true;
            return nullptr;
        }
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, nullptr);
    }
    int fdIn = fileno(in.get());
    if (fstat(fdIn, pSt) != 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_STAT_FAILED, nullptr);
    // Only a regular file is rewritten; its reads block as usual.
    if (!S_ISREG(pSt->st_mode) || fcntl(fdIn, F_SETFL, fcntl(fdIn, F_GETFL) & ~O_NONBLOCK) != 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, nullptr);
    return in;
}

// The temporary copy beside the file, "<path>.XXXXXX" made unique, open for
// writing; false after its record when it cannot be made.
bool MakeTempCopy(const char *szPath, TempCopy &tmp)
{
    std::string name = std::string(szPath) + ".XXXXXX";
    qlibc::UniqueFd fdCopy(mkostemp(name.data(), O_CLOEXEC));
    if (!fdCopy.Valid())
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, false);
    tmp.name = name;
    tmp.fp = qlibc::FdOpen(fdCopy, "w");
    if (!tmp.fp)
        return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, false);
    return true;
}

// Copies the file's lines into the copy: the first line with the key becomes
// the formatted line (the key as that line writes it), later ones are
// dropped, every other line stays as it is. When no line has the key, the
// formatted line is appended, after a line end when the last line lacks
// one. False after its record when a write fails or the read stops before
// the end.
bool CopySettingKey(FILE *in, FILE *out, const char *szKey, const char *szValue, const char *szFormat)
{
    bool fMatched = false;
    bool fAnyLine = false;
    bool fEndsWithLf = false;
    qlibc::LineBuf line;
    while (!feof(in)) {
        ssize_t n = getline(&line.p, &line.cap, in);
        if (n < 0)
            break;
        std::string_view text(line.p, static_cast<size_t>(n));
        fAnyLine = true;
        fEndsWithLf = text.back() == '\n';
        std::string copy(text);
        if (QLIBCFileLineKeyMatch(copy.data(), szKey)) {
            if (fMatched)
                continue;  // the first line with the key carries it alone
            fMatched = true;
            if (fprintf(out, szFormat, KeyAsWritten(text).c_str(), szValue) < 0)
                return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, false);
        } else if (fwrite(text.data(), 1, text.size(), out) != text.size()) {
            return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, false);
        }
    }
    if (ferror(in))
        return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, false);
    if (!fMatched) {
        if ((fAnyLine && !fEndsWithLf && fputc('\n', out) == EOF) || fprintf(out, szFormat, szKey, szValue) < 0)
            return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, false);
    }
    return true;
}

// The copy on the disk with the file's owner, group and mode, and closed;
// false after its record when any of it fails.
bool FinishCopy(TempCopy &tmp, const struct stat &st)
{
    // Owner before mode: changing the owner clears the set-user-ID and
    // set-group-ID bits.
    const int fdTmp = fileno(tmp.fp.get());
    if (fflush(tmp.fp.get()) != 0 || fsync(fdTmp) != 0 || fchown(fdTmp, st.st_uid, st.st_gid) != 0 ||
        fchmod(fdTmp, st.st_mode & 07777) != 0) {
        return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, false);
    }
    if (fclose(tmp.fp.release()) != 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_WRITE_FAILED, false);
    return true;
}

// The copy replaces the file in one step; false after its record when the
// rename fails.
bool PutInPlace(TempCopy &tmp, const char *szPath)
{
    if (rename(tmp.name.c_str(), szPath) != 0)
        return QLIBC_ERR_FAIL(QLIBC_ERR_RENAME_FAILED, false);
    tmp.fInPlace = true;
    return true;
}

}  // namespace

int QLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    if (!ArgumentsValid(szPath, szKey, szValue))
        return -1;
    if (szFormat == nullptr)
        szFormat = kDefaultFormat;

    struct stat st;
    bool fMissing;
    qlibc::UniqueFile in = OpenToRewrite(szPath, &st, &fMissing);
    if (!in)
        return fMissing ? CreateWithLine(szPath, szKey, szValue, szFormat) : -1;

    TempCopy tmp;
    if (!MakeTempCopy(szPath, tmp) || !CopySettingKey(in.get(), tmp.fp.get(), szKey, szValue, szFormat) ||
        !FinishCopy(tmp, st) || !PutInPlace(tmp, szPath))
        return -1;
    return 1;
}
