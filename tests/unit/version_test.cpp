// Versions of the installed system and of the patch, and the version rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "files.h"
#include "private_tree.h"
#include "sandbox.h"
#include "updt_report.h"
#include "updt_version.h"

namespace version_test {

namespace {

// The text of a log line after its "updater.c:<line> " head; "" when the
// head is missing.
std::string Body(const std::string &text)
{
    const std::string head = "updater.c:";
    if (text.compare(0, head.size(), head) != 0)
        return "";
    size_t end = text.find_first_not_of("0123456789", head.size());
    if (end == head.size() || end == std::string::npos || text[end] != ' ')
        return "";
    return text.substr(end + 1);
}

const char kSysRoot[] = "/tmpRoot";

std::string VersionText(const char *major, const char *minor, const char *phase, const char *build)
{
    std::string s;
    if (major)
        s += std::string("majorversion=\"") + major + "\"\n";
    if (minor)
        s += std::string("minorversion=\"") + minor + "\"\n";
    if (phase)
        s += std::string("buildphase=\"") + phase + "\"\n";
    if (build)
        s += std::string("buildnumber=\"") + build + "\"\n";
    return s;
}

class VersionFiles : public ::testing::Test, protected PrivateTree {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter());
        ASSERT_TRUE(sandbox::MkdirP(std::string(kSysRoot) + "/etc.defaults"));
        ASSERT_TRUE(sandbox::MkdirP("/patch"));
    }

    void WriteSys(const std::string &qirainfo, const std::string &version)
    {
        files::Write(std::string(kSysRoot) + "/etc.defaults/qirainfo.conf", qirainfo);
        files::Write(std::string(kSysRoot) + "/etc.defaults/VERSION", version);
    }

    // The log lines since the last call, without their heads; every one
    // must be at LOG_ERR and carry the head.
    std::vector<std::string> Bodies()
    {
        std::vector<std::string> out;
        for (const SyslogCapture::Entry &e : Entries()) {
            EXPECT_EQ(e.priority, LOG_ERR) << e.text;
            std::string body = Body(e.text);
            EXPECT_NE(body, "") << "no \"updater.c:<line> \" head: " << e.text;
            out.push_back(body);
        }
        return out;
    }
};

// ---- the installed system ---------------------------------------------------

TEST_F(VersionFiles, SystemVersionReadFromRoot)
{
    files::Write("/etc.defaults/qirainfo.conf", "support_raid=\"yes\"\nunique=\"qira_x86_q1\"\n");
    files::Write("/etc.defaults/VERSION", "# installed\n" + VersionText("5", "1", "3", "6521"));
    UPDT_SYS_VERSION sys;
    memset(&sys, 0, sizeof(sys));
    int err = -99;
    ASSERT_EQ(UPDTGetSysVersion("/", &sys, &err), 0);
    EXPECT_EQ(err, -99) << "*err is written only on failure";
    EXPECT_STREQ(sys.szUnique, "qira_x86_q1");
    EXPECT_EQ(sys.majorVersion, 5);
    EXPECT_EQ(sys.minorVersion, 1);
    EXPECT_EQ(sys.versionCode, 501);
    EXPECT_EQ(sys.buildPhase, 3);
    EXPECT_EQ(sys.buildNumber, 6521);
    EXPECT_TRUE(Bodies().empty());
}

TEST_F(VersionFiles, SystemVersionCodeAndConversions)
{
    struct Case {
        const char *major, *minor, *phase, *build;
        int32_t code, buildNumber, buildPhase;
    } cases[] = {
        {"5", "123", "0", "1", 523, 1, 0},  // the minor version counts modulo 100
        {"5", "-5", "0", "1", 495, 1, 0},   // a negative one lowers the code
        {" 4x", "03", "-2", "12ab", 403, 12, -2},
        {"1", "0", "0", "1", 100, 1, 0},  // version 1.0 reads; the rules refuse it
        {"5", "0", "99999999999999", "2", 500, 2, INT32_MAX},
    };
    for (const Case &c : cases) {
        WriteSys("unique=q\n", VersionText(c.major, c.minor, c.phase, c.build));
        UPDT_SYS_VERSION sys;
        memset(&sys, 0, sizeof(sys));
        int err = -99;
        ASSERT_EQ(UPDTGetSysVersion(kSysRoot, &sys, &err), 0) << c.major << "." << c.minor;
        EXPECT_EQ(sys.versionCode, c.code) << c.major << "." << c.minor;
        EXPECT_EQ(sys.buildNumber, c.buildNumber);
        EXPECT_EQ(sys.buildPhase, c.buildPhase);
    }
}

TEST_F(VersionFiles, SystemVersionFailures)
{
    const std::string info = "/tmpRoot//etc.defaults/qirainfo.conf";
    const std::string ver = "/tmpRoot//etc.defaults/VERSION";
    const std::string good = VersionText("5", "1", "3", "6521");
    struct Case {
        const char *name;
        std::string qirainfo, version;
        int err;
        std::string logBody;
    } cases[] = {
        {"NoUnique", "other=1\n", good, 8, "fail to read company in " + info},
        {"UniqueTooLong", "unique=" + std::string(129, 'u') + "\n", good, 8, "fail to read company in " + info},
        {"NoMajor", "unique=q\n", VersionText(nullptr, "1", "3", "6521"), 6, "fail to read major version in " + ver},
        {"MajorTooLong", "unique=q\n", VersionText("12345", "1", "3", "6521"), 6,
         "fail to read major version in " + ver},
        {"NoMinor", "unique=q\n", VersionText("5", nullptr, "3", "6521"), 6, "fail to read minor version in " + ver},
        {"NoPhase", "unique=q\n", VersionText("5", "1", nullptr, "6521"), 6, "fail to read buildphase in " + ver},
        {"NoBuild", "unique=q\n", VersionText("5", "1", "3", nullptr), 6, "fail to read buildnumber in " + ver},
        // An empty value is read and converts to 0.
        {"EmptyBuild", "unique=q\n", VersionText("5", "1", "3", ""), 6,
         "bad buildnumber or version of system in [/tmpRoot]: , 5, 1"},
        {"BuildZero", "unique=q\n", VersionText("5", "1", "3", "0"), 6,
         "bad buildnumber or version of system in [/tmpRoot]: 0, 5, 1"},
        {"VersionZero", "unique=q\n", VersionText("0", "99", "3", "77"), 6,
         "bad buildnumber or version of system in [/tmpRoot]: 77, 0, 99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSys(c.qirainfo, c.version);
        UPDT_SYS_VERSION sys;
        memset(&sys, 0, sizeof(sys));
        int err = -99;
        EXPECT_EQ(UPDTGetSysVersion(kSysRoot, &sys, &err), -1);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(Bodies(), std::vector<std::string>{c.logBody});
    }

    // Nothing at all below the root.
    UPDT_SYS_VERSION sys;
    int err = -99;
    EXPECT_EQ(UPDTGetSysVersion("/nowhere", &sys, &err), -1);
    EXPECT_EQ(err, 8);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"fail to read company in /nowhere//etc.defaults/qirainfo.conf"});
}

TEST_F(VersionFiles, SystemRecordUntouchedWhenAKeyIsMissing)
{
    WriteSys("unique=q\n", VersionText("5", "1", "3", nullptr));
    UPDT_SYS_VERSION sys;
    memset(&sys, 0, sizeof(sys));
    int err = 0;
    EXPECT_EQ(UPDTGetSysVersion(kSysRoot, &sys, &err), -1);
    UPDT_SYS_VERSION zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&sys, &zero, sizeof(sys)), 0);
}

// ---- the patch --------------------------------------------------------------

std::string PatchText(const std::string &skip = "", const std::string &replaceKey = "",
                      const std::string &replaceValue = "")
{
    const std::pair<const char *, const char *> keys[] = {
        {"unique", "qira_x86_q1"},
        {"majorversion", "5"},
        {"minorversion", "2"},
        {"buildphase", "4"},
        {"buildnumber", "7000"},
        {"extractsize", "1048576"},
        {"packageextractsize", "2048"},
        {"indexdbextractsize", "512"},
        {"qirahdpackimgextractsize", "256"},
    };
    std::string s;
    for (const auto &[k, v] : keys) {
        if (skip == k)
            continue;
        s += std::string(k) + "=\"" + (replaceKey == k ? replaceValue : std::string(v)) + "\"\n";
    }
    return s;
}

TEST_F(VersionFiles, PatchVersionReadsEveryField)
{
    files::Write("/patch/VERSION", PatchText());
    UPDT_PATCH_VERSION patch;
    memset(&patch, 0, sizeof(patch));
    int err = -99;
    ASSERT_EQ(UPDTGetPatchVersion("/patch", &patch, &err), 0);
    EXPECT_EQ(err, -99);
    EXPECT_STREQ(patch.szUnique, "qira_x86_q1");
    EXPECT_EQ(patch.majorVersion, 5);
    EXPECT_EQ(patch.minorVersion, 2);
    EXPECT_EQ(patch.buildPhase, 4);
    EXPECT_EQ(patch.buildNumber, 7000);
    EXPECT_EQ(patch.versionCode, 502);
    EXPECT_EQ(patch.extractSize, 1048576);
    EXPECT_EQ(patch.packageExtractSize, 2048);
    EXPECT_EQ(patch.indexdbExtractSize, 512);
    EXPECT_EQ(patch.hdpackImgExtractSize, 256);
    EXPECT_TRUE(Bodies().empty());

    // The largest plausible size, 2^40 KB, is accepted.
    files::Write("/patch/VERSION", PatchText("", "extractsize", "1099511627776"));
    ASSERT_EQ(UPDTGetPatchVersion("/patch", &patch, &err), 0);
    EXPECT_EQ(patch.extractSize, INT64_C(1) << 40);
}

TEST_F(VersionFiles, PatchVersionFileItselfRefused)
{
    struct Case {
        const char *name;
        void (*make)();
    } cases[] = {
        {"Missing", [] {}},
        {"Empty", [] { files::Write("/patch/VERSION", ""); }},
        {"Directory", [] { mkdir("/patch/VERSION", 0755); }},
        {"NoOwnerRead",
         [] {
             files::Write("/patch/VERSION", PatchText());
             chmod("/patch/VERSION", 0244);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system("rm -rf /patch/VERSION"), 0);
        c.make();
        UPDT_PATCH_VERSION patch;
        int err = -99;
        EXPECT_EQ(UPDTGetPatchVersion("/patch", &patch, &err), -1);
        EXPECT_EQ(err, 7);
        EXPECT_EQ(Bodies(), std::vector<std::string>{"the file [/patch/VERSION]"});
    }
}

TEST_F(VersionFiles, PatchVersionKeyFailures)
{
    struct Case {
        const char *name;
        std::string content;
        int err;
        std::vector<std::string> log;
    } cases[] = {
        {"NoUnique", PatchText("unique"), 9, {}},
        {"NoMajor", PatchText("majorversion"), 7, {"Fail to read new major version"}},
        {"MajorTooLong", PatchText("", "majorversion", "12345"), 7, {"Fail to read new major version"}},
        {"NoMinor", PatchText("minorversion"), 7, {"Fail to read new minor version"}},
        {"NoPhase", PatchText("buildphase"), 7, {"Fail to read new build phase"}},
        {"NoBuild", PatchText("buildnumber"), 7, {"Fail to read new build number"}},
        {"NoExtract", PatchText("extractsize"), 7, {"Fail to get patch size"}},
        {"NoPackage", PatchText("packageextractsize"), 7, {"Fail to get package size"}},
        {"NoIndexdb", PatchText("indexdbextractsize"), 7, {"Fail to get indexdb size"}},
        {"NoHdpack", PatchText("qirahdpackimgextractsize"), 7, {"Fail to get qirahdpack size"}},
        {"BuildZero",
         PatchText("", "buildnumber", "0"),
         7,
         {"bad buildnumber or version of patch in [/patch/VERSION]: 0, 5, 2"}},
        {"VersionZero",
         PatchText("", "majorversion", "0"),
         7,
         {"bad buildnumber or version of patch in [/patch/VERSION]: 7000, 0, 2"}},
        // Sizes no disk can hold.
        {"NegativeExtract", PatchText("", "extractsize", "-1"), 7, {"bad extractsize in [/patch/VERSION]: -1"}},
        {"HugePackage",
         PatchText("", "packageextractsize", "1099511627777"),
         7,
         {"bad packageextractsize in [/patch/VERSION]: 1099511627777"}},
        {"OverflowingIndexdb",
         PatchText("", "indexdbextractsize", "99999999999999999999999"),
         7,
         {"bad indexdbextractsize in [/patch/VERSION]: 99999999999999999999999"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        files::Write("/patch/VERSION", c.content);
        UPDT_PATCH_VERSION patch;
        memset(&patch, 0, sizeof(patch));
        int err = -99;
        EXPECT_EQ(UPDTGetPatchVersion("/patch", &patch, &err), -1);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(Bodies(), c.log);
    }
}

TEST_F(VersionFiles, MissingArgumentsLogAndLeaveErrAlone)
{
    UPDT_SYS_VERSION sys;
    UPDT_PATCH_VERSION patch;
    int err = -99;
    EXPECT_EQ(UPDTGetSysVersion(nullptr, &sys, &err), -1);
    EXPECT_EQ(UPDTGetSysVersion("/", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetSysVersion("/", &sys, nullptr), -1);
    EXPECT_EQ(UPDTGetPatchVersion(nullptr, &patch, &err), -1);
    EXPECT_EQ(UPDTGetPatchVersion("/patch", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetPatchVersion("/patch", &patch, nullptr), -1);
    EXPECT_EQ(UPDTCheckVersion(nullptr, &patch, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCheckVersion(&sys, nullptr, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, nullptr), -1);
    EXPECT_EQ(err, -99);
    EXPECT_EQ(Bodies(), std::vector<std::string>(9, "bad parameters"));
}

// ---- the rules ----------------------------------------------------------------

struct RuleCase {
    const char *name;
    int sysMajor, sysMinor, sysBuild;
    int patchMajor, patchBuild;
    int fNet, fStrict;
    int err;               // 0: allowed
    const char *sentence;  // extramsg written, or null
    std::vector<std::string> log;
};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class VersionRules : public VersionFiles, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(VersionRules, DecideLogAndTellTheUser)
{
    const RuleCase &c = GetParam();
    UPDT_SYS_VERSION sys;
    memset(&sys, 0, sizeof(sys));
    sys.majorVersion = c.sysMajor;
    sys.minorVersion = c.sysMinor;
    sys.versionCode = UPDTVersionCode(c.sysMajor, c.sysMinor);
    sys.buildPhase = 3;
    sys.buildNumber = c.sysBuild;
    UPDT_PATCH_VERSION patch;
    memset(&patch, 0, sizeof(patch));
    patch.majorVersion = c.patchMajor;
    patch.minorVersion = 2;
    patch.versionCode = UPDTVersionCode(c.patchMajor, 2);
    patch.buildPhase = 4;
    patch.buildNumber = c.patchBuild;
    // An earlier line of the message file stays; its extramsg is replaced.
    files::Write(UPDT_MESSAGE_FILE, "extramsg=\"earlier\"\nother=1\n");

    int err = -99;
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, c.fNet, c.fStrict, &err), c.err == 0 ? 0 : -1);
    EXPECT_EQ(err, c.err == 0 ? -99 : c.err);
    EXPECT_EQ(Bodies(), c.log);

    std::string message = files::Read(UPDT_MESSAGE_FILE);
    if (c.sentence != nullptr)
        EXPECT_EQ(message, std::string("extramsg=\"") + c.sentence + "\"\nother=1\n");
    else
        EXPECT_EQ(message, "extramsg=\"earlier\"\nother=1\n");

    std::string updateLog = files::Read(UPDT_LOG_FILE);
    if (c.err != 0) {
        EXPECT_EQ(updateLog, "");
    } else {
        char expected[128];
        snprintf(expected, sizeof(expected), "\tUpgrade from version %d.%d.3.%d to version %d.2.4.%d\n", c.sysMajor,
                 c.sysMinor, c.sysBuild, c.patchMajor, c.patchBuild);
        ASSERT_EQ(updateLog.size(), 19 + strlen(expected)) << updateLog;
        EXPECT_EQ(updateLog.substr(19), expected);
        EXPECT_EQ(updateLog[4], '/');
        EXPECT_EQ(updateLog[13], ':');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionRules,
    ::testing::Values(
        RuleCase{"SystemMajorOne", 1, 9, 100, 5, 200, 0, 0, 13, nullptr, {"orgMajorVersion=1, patch version: 5"}},
        RuleCase{"PatchMajorOne", 5, 0, 100, 1, 200, 1, 1, 13, nullptr, {"orgMajorVersion=5, patch version: 1"}},
        RuleCase{"Code499", 4, 99, 100, 5, 200, 0, 0, 20, "Please upgrade to VXO 5.0 first.", {"orgVXOVersion=499"}},
        RuleCase{"Code403", 4, 3, 100, 5, 200, 0, 1, 20, "Please upgrade to VXO 5.0 first.", {"orgVXOVersion=403"}},
        RuleCase{"Code402", 4, 2, 100, 5, 200, 0, 0, 20, "Please upgrade to VXO 4.3 first.", {"orgVXOVersion=402"}},
        RuleCase{"Code201", 2, 1, 100, 5, 200, 0, 0, 20, "Please upgrade to VXO 4.3 first.", {"orgVXOVersion=201"}},
        RuleCase{"Code200", 2, 0, 100, 5, 200, 0, 0, 20, "Please upgrade to VXO 2.1 first.", {"orgVXOVersion=200"}},
        RuleCase{"OldSystemInNetworkInstall",
                 4,
                 2,
                 100,
                 5,
                 200,
                 1,
                 0,
                 0,
                 nullptr,
                 {"orgBuildNumber = 100, newBuildNumber=200"}},
        RuleCase{"Code500Passes", 5, 0, 100, 5, 200, 0, 0, 0, nullptr, {"orgBuildNumber = 100, newBuildNumber=200"}},
        RuleCase{
            "EqualBuildRefused", 5, 1, 200, 5, 200, 0, 0, 10, nullptr, {"orgBuildNumber = 200, newBuildNumber=200"}},
        RuleCase{"EqualBuildStrict", 5, 1, 200, 5, 200, 0, 1, 0, nullptr, {"orgBuildNumber = 200, newBuildNumber=200"}},
        RuleCase{
            "EqualBuildNetwork", 5, 1, 200, 5, 200, 1, 0, 0, nullptr, {"orgBuildNumber = 200, newBuildNumber=200"}},
        RuleCase{
            "LowerBuildStrict", 5, 1, 201, 5, 200, 1, 1, 10, nullptr, {"orgBuildNumber = 201, newBuildNumber=200"}},
        RuleCase{"LowerBuild", 6, 0, 201, 6, 200, 0, 0, 10, nullptr, {"orgBuildNumber = 201, newBuildNumber=200"}}),
    [](const ::testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.name); });

TEST_F(VersionFiles, OldSystemCreatesMessageFile)
{
    UPDT_SYS_VERSION sys{};
    sys.majorVersion = 4;
    sys.minorVersion = 3;
    sys.versionCode = 403;
    sys.buildNumber = 1;
    UPDT_PATCH_VERSION patch{};
    patch.majorVersion = 5;
    patch.buildNumber = 2;
    int err = 0;
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &err), -1);
    EXPECT_EQ(err, 20);
    EXPECT_EQ(files::Read(UPDT_MESSAGE_FILE), "extramsg=\"Please upgrade to VXO 5.0 first.\"\n");
}

TEST_F(VersionFiles, MessageFileLinkInTmpIsNotFollowed)
{
    files::Write("/etc/shadow-like", "root:x\n");
    ASSERT_EQ(symlink("/etc/shadow-like", UPDT_MESSAGE_FILE), 0);
    UPDT_SYS_VERSION sys{};
    sys.majorVersion = 2;
    sys.versionCode = 200;
    sys.buildNumber = 1;
    UPDT_PATCH_VERSION patch{};
    patch.majorVersion = 5;
    patch.buildNumber = 2;
    int err = 0;
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &err), -1);
    EXPECT_EQ(err, 20);
    EXPECT_EQ(files::Read("/etc/shadow-like"), "root:x\n");
}

// ---- dotted version strings ---------------------------------------------------

TEST(CompareVersionString, Cases)
{
    const std::string long40a = "1.2.3.4.5.6.7.8.9.10.11.12.13.14.1" + std::string(6, '5');  // 40 characters
    const std::string long40b = "1.2.3.4.5.6.7.8.9.10.11.12.13.14.1" + std::string(6, '9');
    ASSERT_EQ(long40a.size(), 40u);
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"1.2", "1.10", -1},
        {"1.10", "1.2", 1},
        {"1.rc", "1.beta", 1},
        {"1.beta", "1.alpha", 1},
        {"1.alpha", "1.0", -1},
        {"1.0", "1", 1},
        {"1", "1.", 0},
        {"1.", "1", 0},
        {"1.", "1.5", -1},
        {"1", "1.5", -1},
        {"2", "10", -1},
        {"1.RC", "1.rc", 0},
        {"1.Alpha", "1.alpha", 0},
        {"1.rc1", "1.0", 0},  // only the whole component is a word
        {"1.1rc", "1.1", 0},  // digits first: the number counts
        {"5.0.rc", "5.0", 1},
        {"5.0.2", "5.0.2", 0},
        {"", "1", -1},
        {"1", "", 1},
        {"", "", 0},
        {nullptr, "1", 0},
        {"1", nullptr, 0},
        {long40a.c_str(), long40b.c_str(), 0},  // only the first 31 characters count
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.result)
            << (c.a ? c.a : "(null)") << " against " << (c.b ? c.b : "(null)");
    }
}

}  // namespace

}  // namespace version_test
