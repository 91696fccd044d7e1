// The appliance's "/usr/bin/cksum" in a private tree (sandbox.h), for the
// unit tests, the fuzz targets and the benchmarks: the test bed's own
// stand-in, which prints "CRC SIZE NAME" for "-o 3 FILE" with the CRC that
// the host's cksum computes, and records each call in /.bed/calls.
//
//   cksum_stand_in::Sources src;
//   ASSERT_TRUE(cksum_stand_in::Load(&src, &err)) << err;  // before Enter()
//   ASSERT_TRUE(sandbox::Enter(&err)) << err;
//   ASSERT_TRUE(cksum_stand_in::Install(src, &err)) << err;
//   ... cksum_stand_in::Calls() ...
#ifndef TESTS_CKSUM_STAND_IN_H
#define TESTS_CKSUM_STAND_IN_H

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cksum_stand_in {

struct Sources {
    std::string script;    // the stand-in at /usr/bin/cksum
    std::string recorder;  // the call recorder it sources
};

inline bool ReadAll(const std::string &path, std::string *out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out->append(buf, size_t(n));
    close(fd);
    return n == 0;
}

inline bool WriteAll(const std::string &path, const std::string &data, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return close(fd) == 0 && done == data.size() && chmod(path.c_str(), mode) == 0;
}

// Reads the stand-in from the source tree (tests/bed/stand-ins), which the
// private tree no longer shows.
inline bool Load(Sources *src, std::string *err)
{
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind("/common/")) + "/bed/stand-ins/";
    for (auto [name, out] : {std::pair{"cksum", &src->script}, std::pair{"stand-in.sh", &src->recorder}}) {
        if (!ReadAll(dir + name, out) || out->empty()) {
            if (err)
                *err = "cannot read the stand-in " + dir + name;
            return false;
        }
    }
    return true;
}

// Puts the stand-in in place of /usr/bin/cksum of the private tree. The
// host's cksum, which computes the CRC, moves aside for it. With `fRecord`
// false the calls go nowhere (for runs of millions of calls).
inline bool Install(const Sources &src, std::string *err, bool fRecord = true)
{
    auto fail = [err](const std::string &what) {
        if (err)
            *err = what + ": " + strerror(errno);
        return false;
    };
    std::string gnu;
    if (!ReadAll("/usr/bin/cksum", &gnu) || gnu.empty())
        return fail("read /usr/bin/cksum");
    if ((mkdir("/usr/lib/bed", 0755) != 0 && errno != EEXIST) || (mkdir("/.bed", 0755) != 0 && errno != EEXIST) ||
        (mkdir("/.bed/count", 0755) != 0 && errno != EEXIST))
        return fail("mkdir");
    if (!WriteAll("/usr/lib/bed/gnu-cksum", gnu, 0755) || !WriteAll("/usr/lib/bed/stand-in.sh", src.recorder, 0644) ||
        !WriteAll("/usr/bin/cksum", src.script, 0755))
        return fail("install");
    if (!fRecord && symlink("/dev/null", "/.bed/calls") != 0)
        return fail("symlink /.bed/calls");
    return true;
}

// The argument lists (without argument 0) of the calls recorded so far.
inline std::vector<std::vector<std::string>> Calls()
{
    std::string log;
    std::vector<std::vector<std::string>> calls;
    if (!ReadAll("/.bed/calls", &log))
        return calls;
    // "call NAME ARGC\n", then per argument "LENGTH\nBYTES\n".
    size_t pos = 0;
    while (pos < log.size()) {
        size_t eol = log.find('\n', pos);
        if (eol == std::string::npos)
            break;
        std::string head = log.substr(pos, eol - pos);
        pos = eol + 1;
        size_t sp = head.rfind(' ');
        if (head.rfind("call ", 0) != 0 || sp == std::string::npos)
            break;
        int argc = atoi(head.c_str() + sp + 1);
        std::vector<std::string> args;
        for (int i = 0; i < argc && pos < log.size(); i++) {
            eol = log.find('\n', pos);
            if (eol == std::string::npos)
                return calls;
            size_t len = size_t(atol(log.substr(pos, eol - pos).c_str()));
            args.push_back(log.substr(eol + 1, len));
            pos = eol + 1 + len + 1;
        }
        calls.push_back(args);
    }
    return calls;
}

}  // namespace cksum_stand_in

#endif
