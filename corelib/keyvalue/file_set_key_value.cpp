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
    if (!fp) {
        QLIBC_ERR_RECORD(QLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    bool ok = fprintf(fp.get(), szFormat, szKey, szValue) >= 0;
    ok = ok && fflush(fp.get()) == 0;
    ok = ok && fsync(fileno(fp.get())) == 0;
    ok = fclose(fp.release()) == 0 && ok;
    if (!ok) {
        QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

}  // namespace

int QLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    if (szPath == nullptr || szKey == nullptr || szValue == nullptr) {
        QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // A line end in the key or the value would add lines, and keys, to the file.
    if (strpbrk(szKey, "\r\n") != nullptr || strpbrk(szValue, "\r\n") != nullptr) {
        QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (szFormat == nullptr)
        szFormat = kDefaultFormat;

    // A symbolic link at the path is never followed, neither to read nor to
    // write: it could point anywhere (the message file lives in /tmp). Nor
    // does the open wait for a writer of a FIFO planted there.
    qlibc::UniqueFile in = OpenStream(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, "r");
    if (!in) {
        if (errno == ENOENT)
            return CreateWithLine(szPath, szKey, szValue, szFormat);
        QLIBC_ERR_RECORD(QLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    int fdIn = fileno(in.get());
    struct stat st;
    if (fstat(fdIn, &st) != 0) {
        QLIBC_ERR_RECORD(QLIBC_ERR_STAT_FAILED);
        return -1;
    }
    // Only a regular file is rewritten; its reads block as usual.
    if (!S_ISREG(st.st_mode) || fcntl(fdIn, F_SETFL, fcntl(fdIn, F_GETFL) & ~O_NONBLOCK) != 0) {
        QLIBC_ERR_RECORD(QLIBC_ERR_OPEN_FAILED);
        return -1;
    }

    TempCopy tmp;
    std::string name = std::string(szPath) + ".XXXXXX";
    qlibc::UniqueFd fdCopy(mkostemp(name.data(), O_CLOEXEC));
    if (!fdCopy.Valid()) {
        QLIBC_ERR_RECORD(QLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    tmp.name = name;
    tmp.fp = qlibc::FdOpen(fdCopy, "w");
    if (!tmp.fp) {
        QLIBC_ERR_RECORD(QLIBC_ERR_OPEN_FAILED);
        return -1;
    }

    bool fMatched = false;
    bool fAnyLine = false;
    bool fEndsWithLf = false;
    qlibc::LineBuf line;
    while (!feof(in.get())) {
        ssize_t n = getline(&line.p, &line.cap, in.get());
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
            if (fprintf(tmp.fp.get(), szFormat, KeyAsWritten(text).c_str(), szValue) < 0) {
                QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
                return -1;
            }
        } else if (fwrite(text.data(), 1, text.size(), tmp.fp.get()) != text.size()) {
            QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (ferror(in.get())) {
        QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    if (!fMatched) {
        if ((fAnyLine && !fEndsWithLf && fputc('\n', tmp.fp.get()) == EOF) ||
            fprintf(tmp.fp.get(), szFormat, szKey, szValue) < 0) {
            QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
            return -1;
        }
    }

    // Owner before mode: changing the owner clears the set-user-ID and
    // set-group-ID bits.
    const int fdTmp = fileno(tmp.fp.get());
    if (fflush(tmp.fp.get()) != 0 || fsync(fdTmp) != 0 || fchown(fdTmp, st.st_uid, st.st_gid) != 0 ||
        fchmod(fdTmp, st.st_mode & 07777) != 0) {
        QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    if (fclose(tmp.fp.release()) != 0) {
        QLIBC_ERR_RECORD(QLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    if (rename(tmp.name.c_str(), szPath) != 0) {
        QLIBC_ERR_RECORD(QLIBC_ERR_RENAME_FAILED);
        return -1;
    }
    tmp.fInPlace = true;
    return 1;
}
