// The reboot replacement end to end: the bed starts the test driver
// (tests/driver) under the name a test chooses, as the program would be
// started if it were installed as the system's reboot program. Its power-off
// and the other power programs are the bed's stand-ins. The build with doubles
// reaches the branches that need the appliance's BIOS device: a clock read
// that works, a schedule that is accepted and the power-off that follows.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bed.h"

namespace reboot_test {

using bed::Appliance;
using bed::Call;
using bed::Outcome;
using bed::Result;
using bed::RunOptions;

namespace {

const char kDriver[] = "reboot_driver";
const char kDriverWithDoubles[] = "reboot_driver_doubles";

const char kNoDevice[] = "3 updater_reboot.c:N Failed to get device.";
const char kNoTime[] = "3 updater_reboot.c:N Failed to get current time.";
const char kNotSet[] = "3 updater_reboot.c:N Failed to set next power-on. please do it manually.";

// Only the network-install flag varies. With it set, the tests give the driver a BIOS clock to
// read; without it, they give it the local time. The two settings also log different lines when
// the device is missing.
bed::Options Setting(bool fNetInstall)
{
    bed::Options o;
    o.net_install = fNetInstall;
    return o;
}

// Runs the test driver under the given argv0, which is the name the driver checks before doing
// anything else, while the program path stays fixed.
Result RunAs(Appliance &app, const std::string &program, const std::string &argv0)
{
    RunOptions r;
    r.test_program = program;
    r.argv0 = argv0;
    r.program = "/volume1/upd@te/reboot-driver";
    return app.Run(r);
}

using Lines_t = std::vector<std::string>;

}  // namespace

// Each name is close to "reboot" but not equal to it: different case, a suffix, a trailing slash,
// a longer basename, a prefix. Every one must exit 1 with no log, no calls and no schedule.
TEST(RebootReplacement, OtherNamesDoNothing)
{
    for (bool fNet : {false, true}) {
        Appliance app(Setting(fNet));
        // The device and both clocks are present, so the name is the only thing that can stop the
        // run.
        app.Write("/dev/qirabios", "");
        app.Write("/doubles/local_time", "10 58 29\n");
        app.Write("/doubles/bios_clock", "10 58 29\n");
        for (const char *program : {kDriver, kDriverWithDoubles}) {
            for (const char *argv0 : {"Reboot", "reboot.sh", "/sbin/reboot/", "/sbin/reboots", "xreboot"}) {
                SCOPED_TRACE(std::string(program) + " as " + argv0 + (fNet ? ", network install" : ""));
                Result r = RunAs(app, program, argv0);
                EXPECT_TRUE(r.exited) << r.Describe();
                EXPECT_EQ(r.status, 1) << r.Describe();
                EXPECT_TRUE(r.syslog.empty()) << r.Describe();
                EXPECT_TRUE(r.calls.empty()) << r.Describe();
                EXPECT_FALSE(app.Exists("/doubles/schedules"));
            }
        }
    }
}

// The plain driver has no clock double. Even a device file gets only as far as the time read, and
// every case still exits 0 with no power-off.
TEST(RebootReplacement, WithoutTheBiosDeviceThereIsNoPowerOff)
{
    struct Case {
        const char *name;
        bool fNet;
        const char *argv0;
        bool fDeviceFile;  // a regular file at /dev/qirabios
        Lines_t lines;
    };
    const Case cases[] = {
        {"installed system", false, "reboot", false, {kNotSet}},
        {"full path", false, "/usr/sbin/reboot", false, {kNotSet}},
        {"network install", true, "reboot", false, {kNoDevice}},
        {"network install, a file as the device", true, "/sbin/reboot", true, {kNoTime}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Appliance app(Setting(c.fNet));
        if (c.fDeviceFile)
            app.Write("/dev/qirabios", "");
        Result r = RunAs(app, kDriver, c.argv0);
        EXPECT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(r.Log({.priority = true, .source = true}), c.lines) << r.Describe();
        EXPECT_TRUE(r.calls.empty()) << r.Describe();
    }
}

// A schedule entry is recorded as "{minute,hour,0x7f}". From local 10:58:29 it is {0,11}, which is
// 11:00, two minutes on. From 10:58:30 it is {1,11}, because half a minute or more adds one more.
// From 23:59:30 it wraps to {2,0}. From BIOS 23:59:45 it is {1,0}: seconds add nothing there.
TEST(RebootReplacement, NextPowerOnIsSetThenThePowerGoesOff)
{
    struct Case {
        const char *name;
        bool fNet;
        const char *time;  // the local time or the BIOS clock, "H M S"; "fail"
        bool fRefuse;      // the schedule is refused
        int poweroffExit;
        const char *schedule;  // "" none received
        bool fPowerOff;
        Lines_t lines;
    };
    const Case cases[] = {
        {"two minutes ahead", false, "10 58 29", false, 0, "{0,11,0x7f}", true, {}},
        {"a minute more from half a minute", false, "10 58 30", false, 0, "{1,11,0x7f}", true, {}},
        {"across midnight", false, "23 59 30", false, 0, "{2,0,0x7f}", true, {}},
        {"BIOS clock, one minute ahead", true, "23 59 45", false, 0, "{1,0,0x7f}", true, {}},
        {"BIOS minute 0x59", true, "10 89 0", false, 0, "{30,11,0x7f}", true, {}},
        {"BIOS hour 24", true, "24 10 0", false, 0, "{11,24,0x7f}", false, {kNotSet}},
        {"BIOS minute 0x99", true, "10 153 0", false, 0, "{94,11,0x7f}", false, {kNotSet}},
        {"schedule refused", false, "10 0 0", true, 0, "{2,10,0x7f}", false, {kNotSet}},
        {"power-off fails", false, "10 0 0", false, 1, "{2,10,0x7f}", true, {}},
        {"no local time", false, "fail", false, 0, "", false, {kNoTime}},
        {"no BIOS clock", true, "fail", false, 0, "", false, {kNoTime}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Appliance app(Setting(c.fNet));
        // A regular file is enough as the device for the build with doubles.
        app.Write("/dev/qirabios", "");
        app.Write(c.fNet ? "/doubles/bios_clock" : "/doubles/local_time", std::string(c.time) + "\n");
        if (c.fRefuse)
            app.Write("/doubles/refuse", "");
        if (c.poweroffExit != 0)
            app.Plan("poweroff", {Outcome::Exit(c.poweroffExit)});
        Result r = RunAs(app, kDriverWithDoubles, "reboot");
        EXPECT_TRUE(r.exited) << r.Describe();
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(r.Log({.priority = true, .source = true}), c.lines) << r.Describe();
        // The double writes a single record when it receives a schedule; when none is sent, the
        // file must read back as "".
        std::string want = *c.schedule ? "count=1 enabled=1 entry0=" + std::string(c.schedule) + " others=zero\n" : "";
        EXPECT_EQ(app.Read("/doubles/schedules"), want);
        const std::vector<Call> powerOff = {{"poweroff", {}}};
        // A power-off is one call with no arguments.
        EXPECT_EQ(r.calls, c.fPowerOff ? powerOff : std::vector<Call>()) << r.Describe();
    }
}

// The bed throws a runtime_error naming the program when an updater run invokes a power program.
// Here the NCQ script, which the network install runs, is rewritten to call it.
TEST(RebootReplacement, BedFailsAnUpdaterRunThatRunsAPowerProgram)
{
    // The network install runs the NCQ script; this one reaches for the power.
    Appliance app(Setting(true));
    for (const char *name : {"poweroff", "reboot", "halt", "shutdown"}) {
        SCOPED_TRACE(name);
        app.Write("/usr/qira/etc/rc.d/J30DisableNCQ.sh", std::string("#!/bin/sh\n/sbin/") + name + "\n", 0755);
        try {
            app.Run(RunOptions());
            // Reached only if the run finished without the bed throwing.
            ADD_FAILURE() << "the run was not refused";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(std::string("the updater ran ") + name), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace reboot_test
