// Progress file, message file and update log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "sandbox.h"
#include "test_util.h"
#include "updt_report.h"

namespace report_test {

namespace {

// Holds an exclusive flock on `path` in a child process until destroyed.
class ForeignLock {
public:
    // Forks a child that opens the file (creating it if needed) and takes an exclusive flock on
    // its own descriptor. The parent waits for the child's one-byte report and aborts on anything
    // but 'y', so the test body runs only once the lock is really held.
    explicit ForeignLock(const std::string &path)
    {
        int ready[2];
        // ready carries the child's report; release_ stays open until the destructor so the child
        // can block on it.
        if (pipe(ready) != 0 || pipe(release_) != 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
            char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            // The child blocks here until the destructor writes a byte; its exit closes the
            // descriptor and drops the lock.
            if (read(release_[0], &c, 1) < 0)
                _exit(1);
            _exit(0);
        }
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c != 'y')
            abort();
        close(ready[0]);
        close(ready[1]);
    }
    // Releases the child, then reaps it, so the lock is gone before the next step reuses the file.
    ~ForeignLock()
    {
        char c = 'x';
        if (write(release_[1], &c, 1) != 1) {
        }
        waitpid(pid_, nullptr, 0);
        close(release_[0]);
        close(release_[1]);
    }

private:
    pid_t pid_;
    int release_[2];
};

}  // namespace

// The write starts at offset 0 and does not truncate, so a shorter text leaves the tail of a
// longer earlier one in place.
TEST(WriteFileLocked, WritesOverStartWithoutTruncating)
{
    TempDir dir;
    std::string path = dir.path("f");
    // A missing file is created.
    EXPECT_EQ(UPDTWriteFileLocked(path.c_str(), "P:100:      ", 1), 0);
    EXPECT_EQ(files::Read(path), "P:100:      ");
    EXPECT_EQ(UPDTWriteFileLocked(path.c_str(), "P:0:      ", 0), 0);
    // The 10-byte "P:0:      " replaces the first 10 of the 12 bytes, and the last two spaces of
    // "P:100:      " remain, giving "P:0:" plus 8 spaces.
    EXPECT_EQ(files::Read(path), "P:0:        ");
}

// Both calls return -2 and the file is unchanged. Because the lock is held until the end of the
// test, a write that waited for it would hang instead of returning.
TEST(WriteFileLocked, BusyLockGivesMinusTwoAndLeavesFile)
{
    TempDir dir;
    std::string path = dir.path("f");
    files::Write(path, "A:0:      ");
    ForeignLock lock(path);
    EXPECT_EQ(UPDTWriteFileLocked(path.c_str(), "P:40:      ", 0), -2);
    EXPECT_EQ(UPDTWriteFileLocked(path.c_str(), "P:40:      ", 1), -2);
    EXPECT_EQ(files::Read(path), "A:0:      ");
}

// A missing parent directory makes the open fail (-1). /dev/full opens but rejects every write
// with ENOSPC (-3), and that check runs only where /dev/full is writable.
TEST(WriteFileLocked, OpenAndWriteFailures)
{
    TempDir dir;
    EXPECT_EQ(UPDTWriteFileLocked(dir.path("missing/f").c_str(), "A:0:      ", 1), -1);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(UPDTWriteFileLocked("/dev/full", "A:0:      ", 1), -3);
    }
}

// A symlink at the path gives -1. The target it names is neither written nor, for a dangling link,
// created.
TEST(WriteFileLocked, PlantedSymlinkIsNotFollowed)
{
    TempDir dir;
    std::string target = dir.path("target"), link = dir.path("link");
    files::Write(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(UPDTWriteFileLocked(link.c_str(), "A:0:      ", 1), -1);
    EXPECT_EQ(files::Read(target), "precious");

    // A dangling link is not followed into creating its target either.
    std::string dangling = dir.path("dangling"), nowhere = dir.path("nowhere");
    ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
    EXPECT_EQ(UPDTWriteFileLocked(dangling.c_str(), "A:0:      ", 1), -1);
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
}

// 150 is written as 100, while -21 is kept as it is. The zero cases rely on the write not
// truncating, as the expected texts show.
TEST(SetProgress, ClampsAtHundredAndKeepsNegatives)
{
    // Enter makes the appliance's absolute paths, such as UPDT_PROGRESS_FILE, writable inside a
    // private tree.
    ASSERT_TRUE(sandbox::Enter());
    struct {
        char stage;
        int value;
        const char *text;
    } cases[] = {
        {'P', 150, "P:100:      "},
        {'A', -21, "A:-21:      "},
        {'P', 0, "P:0:        "},  // covers the tail of the longer text
        {'R', 0, "R:0:        "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTSetProgress(c.stage, c.value), 0);
        // The stage and value are streamed on failure so that the failing case can be told apart.
        EXPECT_EQ(files::Read(UPDT_PROGRESS_FILE), c.text) << c.stage << c.value;
    }
}

TEST(SetMessage, WritesQuotedPairOverStartOfMessageFile)
{
    ASSERT_TRUE(sandbox::Enter());
    EXPECT_EQ(UPDTSetMessage("extramsg", "hello"), 0);
    EXPECT_EQ(files::Read(UPDT_MESSAGE_FILE), "extramsg=\"hello\"");
    std::string longValue(2000, 'x');
    EXPECT_EQ(UPDTSetMessage("k", longValue.c_str()), 0);
    // The 2000-byte value, plus the key and quotes, is cut so the file holds only 1023 bytes.
    EXPECT_EQ(files::Read(UPDT_MESSAGE_FILE).size(), 1023u);
}

// The nullptr call appends nothing, so only two lines are written.
TEST(UpdateLog, AppendsTimeStampedLines)
{
    ASSERT_TRUE(sandbox::Enter());
    UPDTLogAppend("Start of the update...");
    UPDTLogAppend(nullptr);
    UPDTLogAppend("second");
    std::string log = files::Read(UPDT_LOG_FILE);
    // "YYYY/MM/DD hh:mm:ss\ttext\n", twice.
    ASSERT_EQ(log.size(), 20 + 23 + 20 + 7u);
    EXPECT_EQ(log[4], '/');
    EXPECT_EQ(log[7], '/');
    EXPECT_EQ(log[13], ':');
    // Starts at the tab after the stamp: the tab, 22 characters and the newline make 24.
    EXPECT_EQ(log.substr(19, 24), "\tStart of the update...\n");
    // The second line starts at byte 43, and its text follows its own 19-character stamp.
    EXPECT_EQ(log.substr(43 + 19), "\tsecond\n");
}

// Exactly 10000 bytes is kept untouched, 10001 bytes comes back empty, and a missing log is not
// created.
TEST(UpdateLog, RotatesOnlyAboveTenThousandBytes)
{
    ASSERT_TRUE(sandbox::Enter());
    files::Write(UPDT_LOG_FILE, std::string(10000, 'x'));
    UPDTLogRotate();
    EXPECT_EQ(files::Read(UPDT_LOG_FILE).size(), 10000u);

    files::Write(UPDT_LOG_FILE, std::string(10001, 'x'));
    UPDTLogRotate();
    EXPECT_EQ(files::Read(UPDT_LOG_FILE), "");

    unlink(UPDT_LOG_FILE);
    UPDTLogRotate();
    EXPECT_NE(access(UPDT_LOG_FILE, F_OK), 0);
}

}  // namespace report_test
