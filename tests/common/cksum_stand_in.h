// The appliance's "/usr/bin/cksum" in a private tree (sandbox.h), for the
// unit tests, the fuzz targets and the benchmarks: the test bed's own
// stand-in, which prints "CRC SIZE NAME" for "-o 3 FILE" with the CRC that
// the host's cksum computes, put in place through the shared recorder
// (recorder.h), which notes each call.
//
//   cksum_stand_in::Sources src;
//   ASSERT_TRUE(cksum_stand_in::Load(&src, &err)) << err;  // before Enter()
//   ASSERT_TRUE(sandbox::Enter(&err)) << err;
//   ASSERT_TRUE(cksum_stand_in::Install(src, &err)) << err;
//   ... cksum_stand_in::Calls() ...
#ifndef TESTS_CKSUM_STAND_IN_H
#define TESTS_CKSUM_STAND_IN_H

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "recorder.h"

namespace cksum_stand_in {

struct Sources {
    std::string script;  // the stand-in's work: tests/bed/stand-ins/cksum
};

// Reads the stand-in's work and the recorder from the source tree, which the
// private tree no longer shows.
inline bool Load(Sources *src, std::string *err)
{
    std::string here = __FILE__;
    return recorder::LoadWork(here.substr(0, here.rfind("/common/")) + "/bed/stand-ins/cksum", &src->script, err);
}

// Puts the stand-in in place of /usr/bin/cksum of the private tree. The
// host's cksum, which computes the CRC, moves aside for it. With `fRecord`
// false the calls go nowhere (for runs of millions of calls).
inline bool Install(const Sources &src, std::string *err, bool fRecord = true)
{
    try {
        std::string gnu;
        errno = 0;
        if (!files::Read("/usr/bin/cksum", &gnu) || gnu.empty())
            files::Fail("read /usr/bin/cksum");
        files::Replace("/usr/lib/bed/gnu-cksum", gnu, 0755);
        recorder::Recorder().StandIn("/usr/bin/cksum", src.script);
        if (!fRecord && (unlink("/.recorder/calls") != 0 || symlink("/dev/null", "/.recorder/calls") != 0))
            files::Fail("symlink /.recorder/calls");
    } catch (const std::runtime_error &e) {
        if (err)
            *err = e.what();
        return false;
    }
    return true;
}

// The line of a checksum file that describes the file at `path` under the
// name `name`: the CRC and size the stand-in prints, and a sample of four
// bytes at position 0 (the file must hold at least four). Run inside the
// tree; "" when cksum gives nothing.
inline std::string EntryLine(const std::string &path, const std::string &name)
{
    std::string data = files::Read(path);
    std::string cmd = "/usr/bin/cksum -o 3 '" + path + "'";
    char crc[32] = {};
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    int got = fscanf(p, "%31s", crc);
    pclose(p);
    if (got != 1 || data.size() < 4)
        return "";
    int sum = 0;
    for (size_t i = 0; i < 4; i++)
        sum += static_cast<unsigned char>(data[i]);
    std::string size = std::to_string(data.size());
    return std::string(crc) + " " + size + " " + name + " " + size + " " + std::to_string(sum) + "\n";
}

// The argument lists (without argument 0) of the calls recorded so far.
inline std::vector<std::vector<std::string>> Calls()
{
    std::vector<std::vector<std::string>> calls;
    for (const recorder::Call &c : recorder::Recorder().Calls())
        if (c.name == "cksum")
            calls.push_back(c.args);
    return calls;
}

}  // namespace cksum_stand_in

#endif
