// Staging of the patch archives: the progress value of each poll of the
// decompression, and the removal of the staged archives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "updt_run.h"
#include "updt_staging.h"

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
    const std::vector<std::string> staged = {"QiraUpgrade.tar", "QiraUpgrade.tar.gz", "QiraUpgradePackages",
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
