// Staging of the patch archives: the progress value of each poll of the
// decompression, the decompression under a temporary name, and the removal
// of the staged archives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "private_tree.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "updt_run.h"
#include "updt_staging.h"

namespace staging_test {

TEST(DecompressProgress, SevenTenthsOfThePercentageTruncatedAsTheApplianceShowsIt)
{
    struct Case {
        int64_t bytes;
        int64_t extract_kb;
        int value;
    };
    const int64_t kKB = 1024;
    for (const Case &c : std::vector<Case>{
             // Multiples of ten lose one to the double 0.7 in extended precision.
             {100 * kKB, 1000, 6},    // 10 %
             {200 * kKB, 1000, 13},   // 20 %
             {500 * kKB, 1000, 34},   // 50 %
             {700 * kKB, 1000, 48},   // 70 %
             {1000 * kKB, 1000, 69},  // 100 %: the output reached the extract size
             // Other percentages give the whole part of seven tenths.
             {150 * kKB, 1000, 10},  // 15 %
             {990 * kKB, 1000, 69},  // 99 %
             {20 * kKB, 1000, 1},    // 2 %
             {10 * kKB, 1000, 0},    // 1 %
             {0, 1000, 0},
             // Whole KB of the output, whole percent of the size.
             {kKB - 1, 1, 0},
             {2 * kKB - 1, 1, 69},
             {1 * kKB, 3, 23},  // 33 %
             // Beyond the extract size (the progress writer caps it at 100).
             {1500 * kKB, 1000, 104},
             // The largest sizes a patch may name do not overflow.
             {(INT64_C(1) << 40) * kKB, INT64_C(1) << 40, 69},
             // No percentage without a positive extract size.
             {500 * kKB, 0, 0},
             {500 * kKB, -3, 0},
         }) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes of " + std::to_string(c.extract_kb) + " KB");
        EXPECT_EQ(UPDTDecompressProgress(c.bytes, c.extract_kb), c.value);
    }
}

TEST(RemoveUpgradeFiles, RemovesEveryStagedArchiveAndGoesOnAfterAFailure)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    SyslogCapture log;
    ASSERT_TRUE(log.Start(&err)) << err;
    const std::string dir = "/volume1";
    ASSERT_TRUE(sandbox::MkdirP(dir));
    snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", dir.c_str());

    auto exists = [](const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    };
    const std::vector<std::string> staged = {"QiraUpgrade.tar",        "QiraUpgrade.tar.part",
                                             "QiraUpgrade.tar.gz",     "QiraUpgradePackages",
                                             "QiraUpgradeIndexdb.tgz", "QiraUpgradeQirahdpackImg.tgz"};

    // Every staged name, packages as a directory with content; other files stay.
    for (const std::string &name : staged)
        if (name != "QiraUpgradePackages")
            files::Write(dir + "/" + name, "old\n");
    ASSERT_TRUE(sandbox::MkdirP(dir + "/QiraUpgradePackages/sub"));
    files::Write(dir + "/QiraUpgradePackages/sub/pkg", "old\n");
    files::Write(dir + "/keep", "keep\n");
    UPDTRemoveUpgradeFiles();
    for (const std::string &name : staged)
        EXPECT_FALSE(exists(dir + "/" + name)) << name;
    EXPECT_TRUE(exists(dir + "/keep"));
    EXPECT_EQ(log.TakeTexts(), std::vector<std::string>{});

    // A file name that holds a directory cannot be unlinked: logged, and the
    // names after it are still removed.
    ASSERT_TRUE(sandbox::MkdirP(dir + "/QiraUpgrade.tar.gz/x"));
    files::Write(dir + "/QiraUpgradeIndexdb.tgz", "old\n");
    UPDTRemoveUpgradeFiles();
    EXPECT_TRUE(exists(dir + "/QiraUpgrade.tar.gz"));
    EXPECT_FALSE(exists(dir + "/QiraUpgradeIndexdb.tgz"));
    std::vector<std::string> lines = log.TakeTexts();
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = " unlink /volume1/QiraUpgrade.tar.gz fail [Is a directory]";
    ASSERT_GT(lines[0].size(), expected.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - expected.size()), expected) << lines[0];
    EXPECT_EQ(lines[0].rfind("updater.c:", 0), 0u) << lines[0];
}

// hda1.tgz is decompressed with the real xz into QiraUpgrade.tar.part, which
// takes the staged name only when xz has succeeded: a partial one (also one
// an earlier run left) never stays.
TEST(StageArchives, DecompressedArchiveTakesItsNameOnlyWhole)
{
    PrivateTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.Enter());
    const std::string patch = "/volume1/upd@te", dir = "/volume1";
    files::MkdirP(patch);
    snprintf(gszPatchDir, sizeof(gszPatchDir), "%s", patch.c_str());
    snprintf(gszUpgradeDir, sizeof(gszUpgradeDir), "%s", dir.c_str());
    std::string payload;
    for (int i = 0; i < 20000; i++)
        payload += "line " + std::to_string(i) + "\n";
    files::Write("/var/payload", payload);
    ASSERT_EQ(system("xz -c /var/payload > /var/payload.xz"), 0);
    const std::string stream = files::Read("/var/payload.xz");

    struct Case {
        const char *what;
        std::string hda1;
        int code;
    };
    const Case cases[] = {
        {"a whole stream", stream, 0},
        {"a cut stream", stream.substr(0, stream.size() / 2), 26},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        files::Write(patch + "/hda1.tgz", c.hda1);
        files::Write(dir + "/QiraUpgrade.tar.part", "left by a cut\n");
        UPDT_PATCH_VERSION version{};
        version.extractSize = int64_t(payload.size() / 1024);
        UPDT_STEP_END end = UPDTStageArchives(&version, 1);
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(files::List(dir), (c.code == 0 ? std::vector<std::string>{"QiraUpgrade.tar", "upd@te"}
                                                 : std::vector<std::string>{"upd@te"}));
        if (c.code == 0) {
            EXPECT_EQ(files::Read(dir + "/QiraUpgrade.tar"), payload);
        }
        tree.Forget();
    }
}

}  // namespace staging_test
