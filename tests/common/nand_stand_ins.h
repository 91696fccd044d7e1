// The appliance's NAND tools in a private tree (sandbox.h), for the unit
// tests: flash_erase, nandwrite and nanddump in /usr/qira/bin, the test bed's
// own stand-ins (stand-ins/ here), put in place through the shared recorder
// (recorder.h), which notes each call. They work on regular files standing
// for the MTD devices: an erase fills the file with 0xFF, a write copies a
// file over its start, a dump copies its first -l bytes.
//
//   nand_stand_ins::Sources src;
//   ASSERT_TRUE(nand_stand_ins::Load(&src, &err)) << err;  // before Enter()
//   ASSERT_TRUE(sandbox::Enter(&err)) << err;
//   ASSERT_TRUE(nand_stand_ins::Install(src, &err)) << err;
#ifndef TESTS_NAND_STAND_INS_H
#define TESTS_NAND_STAND_INS_H

#include <map>
#include <stdexcept>
#include <string>

#include "files.h"
#include "recorder.h"

namespace nand_stand_ins {

inline constexpr char kDir[] = "/usr/qira/bin";
inline const char *const kTools[] = {"flash_erase", "nandwrite", "nanddump"};

struct Sources {
    std::map<std::string, std::string> work;  // tool name -> its script
};

// Reads the stand-ins and the recorder from the source tree, which the
// private tree no longer shows.
inline bool Load(Sources *src, std::string *err)
{
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind('/')) + "/stand-ins/";
    for (const char *tool : kTools) {
        if (!recorder::LoadWork(dir + tool, &src->work[tool], err))
            return false;
    }
    return true;
}

// Puts the stand-ins in place in the private tree.
inline bool Install(const Sources &src, std::string *err)
{
    try {
        recorder::Recorder rec;
        for (const auto &[tool, work] : src.work)
            rec.StandIn(std::string(kDir) + "/" + tool, work);
    } catch (const std::runtime_error &e) {
        if (err)
            *err = e.what();
        return false;
    }
    return true;
}

}  // namespace nand_stand_ins

#endif
