// Setting keys in key=value files, and the directory test.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "qlibc_err.h"
#include "qlibc_keyvalue.h"
#include "files.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "test_util.h"

namespace keyvalue_write_test {

namespace {

// One row of the write table. A null `format` gives "key=value" plus LF, as the expected texts
// show, and `after` is the whole file text expected afterwards.
struct WriteCase {
    const char *name;
    const char *before;  // null: the file does not exist
    const char *key;
    const char *value;
    const char *format;
    const char *after;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class KeyValueWrite : public ::testing::TestWithParam<WriteCase> {};

// Each case sets one key, compares the whole file, checks that only the file remains in the
// directory, then reads the key back through the reader.
TEST_P(KeyValueWrite, WritesFileThatReadsBack)
{
    const WriteCase &c = GetParam();
    TempDir dir;
    std::string path = dir.path("conf");
    if (c.before != nullptr)
        files::Write(path, c.before);

    // The setter returns 1 on success.
    ASSERT_EQ(QLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1);
    EXPECT_EQ(files::Read(path), c.after);
    EXPECT_EQ(files::List(dir.root()), std::vector<std::string>{"conf"}) << "no temporary copy may remain";

    char buf[256] = {};
    // The read-back must give the value length plus one; the quoting format still reads back as
    // the bare value because the reader strips one pair of quotes.
    EXPECT_EQ(QLIBCFileGetKeyValue(path.c_str(), c.key, buf, sizeof(buf), 0), static_cast<int>(strlen(c.value)) + 1);
    EXPECT_STREQ(buf, c.value);
}

// DuplicatesCollapseAtFirst: the first matching line takes the value and later matching lines,
// even a bare "k", are dropped. KeepsKeyAsWritten: the text up to '=' stays byte for byte and only
// what follows is replaced. A file lacking a final LF gets one before the new line; an empty file
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValueWrite,
    ::testing::Values(WriteCase{"CreatesMissingFile", nullptr, "k", "v", nullptr, "k=v\n"},
                      WriteCase{"CreatesWithQuotingFormat", nullptr, "extramsg", "Please wait.", "%s=\"%s\"\n",
                                "extramsg=\"Please wait.\"\n"},
                      WriteCase{"ReplacesInPlace", "a=1\nb=2\nc=3\n", "b", "new", nullptr, "a=1\nb=new\nc=3\n"},
                      WriteCase{"AppendsAfterLastLineEnd", "a=1\n", "b", "2", nullptr, "a=1\nb=2\n"},
                      WriteCase{"AppendsLineEndFirst", "a=1", "b", "2", nullptr, "a=1\nb=2\n"},
                      WriteCase{"EmptyFileGetsNoLeadingLineEnd", "", "k", "v", nullptr, "k=v\n"},
                      WriteCase{"DuplicatesCollapseAtFirst", "k=1\nx=2\nk=3\nk\n", "k", "v", nullptr, "k=v\nx=2\n"},
                      WriteCase{"KeepsKeyAsWritten", "  key = old\n", "key", "new", nullptr, "  key =new\n"},
                      WriteCase{"KeepsLeadingEquals", "==k=old\n", "k", "v", nullptr, "==k=v\n"},
                      WriteCase{"KeyWithoutEquals", "k\n", "k", "v", nullptr, "k=v\n"},
                      WriteCase{"MatchedLastLineWithoutLineEnd", "a=1\nk=old", "k", "v", nullptr, "a=1\nk=v\n"},
                      WriteCase{"CommentsAndOtherLinesUnchanged", "# k=1\n;k=2\n\n  other = x \nk=3\n", "k", "v",
                                nullptr, "# k=1\n;k=2\n\n  other = x \nk=v\n"},
                      WriteCase{"ReplacesQuotedMessage", "extramsg=\"old one\"\nother=1\n", "extramsg", "new one",
                                "%s=\"%s\"\n", "extramsg=\"new one\"\nother=1\n"},
                      WriteCase{"EmptyQuotedValue", "k=1\n", "k", "", "%s=\"%s\"\n", "k=\"\"\n"}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// The rewrite creates a new file (the inode changes), so owner, group and all mode bits, including
// the setuid, setgid and sticky bits in 07000, must be copied onto it.
TEST(KeyValueWriteFile, RewriteKeepsOwnerGroupAndModeWithSpecialBits)
{
    TempDir dir;
    std::string path = dir.path("conf");
    files::Write(path, "a=1\n");
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path.c_str(), 07751), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    ASSERT_EQ(QLIBCFileSetKeyValue(path.c_str(), "a", "2", nullptr), 1);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    // Masking with 07777 compares the special bits too, not only the permission bits.
    EXPECT_EQ(after.st_mode & 07777, 07751u);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced, not written in place";
    EXPECT_EQ(files::Read(path), "a=2\n");
}

// A file created from scratch takes 0666 minus the umask: 0666 & ~027 gives 0640.
TEST(KeyValueWriteFile, NewFileTakesUmask)
{
    TempDir dir;
    std::string path = dir.path("conf");
    mode_t old = umask(027);
    ASSERT_EQ(QLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr), 1);
    // The old umask is restored straight after the call so the tests that follow create files as
    // before.
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A symlink at the path is refused with OPEN_FAILED: the target keeps its text and the link stays
// a link.
TEST(KeyValueWriteFile, NeverFollowsSymlinkAtPath)
{
    TempDir dir;
    std::string target = dir.path("target");
    std::string link = dir.path("conf");
    files::Write(target, "k=1\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCFileSetKeyValue(link.c_str(), "k", "2", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(files::Read(target), "k=1\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A dangling link must not create its target either.
    std::string dangling = dir.path("dangling");
    std::string nowhere = dir.path("nowhere");
    ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
    EXPECT_EQ(QLIBCFileSetKeyValue(dangling.c_str(), "k", "2", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_OPEN_FAILED);
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
    // Exactly target, conf and dangling remain, so the refusal left no copy behind.
    EXPECT_EQ(files::List(dir.root()).size(), 3u);
}

// "/tmp/update.message" lies in world-writable /tmp: opening a FIFO planted
// there would wait for a writer that never comes, and a device there is no
// file to rewrite. Both are refused at once and stay as they are.
TEST(KeyValueWriteFile, RefusesFifoAndDeviceWithoutWaiting)
{
    std::string err;
    // The paths below sit in /tmp, which the final listing expects to hold only the two nodes made
    // here.
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    ASSERT_EQ(mkfifo("/tmp/update.message", 0666), 0);
    // A character device node, created with mknod.
    ASSERT_EQ(mknod("/tmp/device", S_IFCHR | 0666, makedev(1, 3)), 0);
    for (const char *path : {"/tmp/update.message", "/tmp/device"}) {
        // Each call runs in a child so a writer stuck in its open can be killed instead of hanging
        // the whole run.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            QLIBCErrCodeSet(0);
            int r = QLIBCFileSetKeyValue(path, "extramsg", "Please wait.", "%s=\"%s\"\n");
            // _exit skips the exit handlers the child inherited. Status 0 means the call returned
            // -1 with OPEN_FAILED recorded.
            _exit(r == -1 && QLIBCErrGet() == QLIBC_ERR_OPEN_FAILED ? 0 : 1);
        }
        int status = 0;
        pid_t done = 0;
        // Polls without blocking: at most 1000 tries 10 ms apart, about 10 seconds in all.
        for (int i = 0; i < 1000 && done == 0; i++) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0)
                usleep(10000);
        }
        // On timeout the child is killed and reaped, so no zombie is left behind, and the next
        // path is still tried.
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << path << ": the writer waits in its open";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << ": not refused as unopenable";
    }
    // lstat confirms both nodes are still a FIFO and a device, not files replaced by the rewrite.
    struct stat st;
    ASSERT_EQ(lstat("/tmp/update.message", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat("/tmp/device", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::vector<std::string> names = files::List("/tmp");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"device", "update.message"})) << "no temporary copy may remain";
}

// An LF or CR in the key or the value would start a new line in the file (as "2\nroot=1" would),
// so both are refused as bad parameters. A directory, or a path inside a missing directory, cannot
// be opened.
TEST(KeyValueWriteFile, RefusesLineEndsBadArgumentsAndDirectories)
{
    TempDir dir;
    std::string path = dir.path("conf");
    std::string missingDir = dir.path("no/conf");
    files::Write(path, "k=1\n");

    struct Case {
        const char *path;
        const char *key;
        const char *value;
        int code;
    } cases[] = {
        {path.c_str(), "k", "2\nroot=1", QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "k", "2\r", QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "k\nx", "2", QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "k\r", "2", QLIBC_ERR_BAD_PARAMETER},
        {nullptr, "k", "2", QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), nullptr, "2", QLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "k", nullptr, QLIBC_ERR_BAD_PARAMETER},
        {dir.root().c_str(), "k", "2", QLIBC_ERR_OPEN_FAILED},
        {missingDir.c_str(), "k", "2", QLIBC_ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        QLIBCErrCodeSet(0);
        // The value labels the failing row; a null value prints as empty.
        EXPECT_EQ(QLIBCFileSetKeyValue(c.path, c.key, c.value, nullptr), -1) << (c.value ? c.value : "");
        EXPECT_EQ(QLIBCErrGet(), c.code);
        EXPECT_STREQ(QLIBCErrFileGet(), "file_set_key_value");
    }
    // After every refusal the file still has its old text and is the only entry.
    EXPECT_EQ(files::Read(path), "k=1\n");
    EXPECT_EQ(files::List(dir.root()), std::vector<std::string>{"conf"});
}

// A 64 KiB tmpfs is filled and a 20000-byte value then cannot be written. The call must fail with
// WRITE_FAILED, keep the old text and leave no partial copy beside it.
TEST(KeyValueWriteFile, FullFileSystemLeavesFileUntouchedAndNoCopy)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    ASSERT_EQ(mkdir("/tmp/small", 0755), 0);
    ASSERT_EQ(mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=64k"), 0);
    const std::string path = "/tmp/small/conf";
    // The file is written before the filler, so its old text is already on disk.
    files::Write(path, "a=1\nk=old\nb=2\n");
    // Fill what is left.
    {
        int fd = open("/tmp/small/fill", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        // Writes 4 KiB blocks until a write stops succeeding, i.e. the file system is full.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

    std::string big(20000, 'v');
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCFileSetKeyValue(path.c_str(), "k", big.c_str(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_WRITE_FAILED);
    EXPECT_EQ(files::Read(path), "a=1\nk=old\nb=2\n");
    std::vector<std::string> names = files::List("/tmp/small");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"conf", "fill"}));
}

// Directories, and symlinks to them, give 1; a file, a link to a file and a missing path give 0,
// and none of these records a code.
TEST(FileCheckDir, DirectoriesAndLinksToThem)
{
    TempDir dir;
    std::string file = dir.path("file");
    std::string link = dir.path("link");
    std::string fileLink = dir.path("filelink");
    files::Write(file, "x");
    ASSERT_EQ(symlink(dir.root().c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), fileLink.c_str()), 0);

    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCFileCheckDir(dir.root().c_str()), 1);
    EXPECT_EQ(QLIBCFileCheckDir("/tmp"), 1);
    EXPECT_EQ(QLIBCFileCheckDir(link.c_str()), 1);
    EXPECT_EQ(QLIBCFileCheckDir(file.c_str()), 0);
    EXPECT_EQ(QLIBCFileCheckDir(fileLink.c_str()), 0);
    EXPECT_EQ(QLIBCFileCheckDir(dir.path("missing").c_str()), 0);
    EXPECT_EQ(QLIBCErrGet(), 0) << "a path that cannot be read records nothing";
}

TEST(FileCheckDir, RefusesRootRelativeAndNullWithLogLine)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    SyslogCapture log;
    ASSERT_TRUE(log.Start(&err)) << err;

    // The root, a relative path, the empty string and null are each refused with 0, BAD_PARAMETER
    // and exactly one LOG_ERR line.
    for (const char *path : {"/", "tmp", "", static_cast<const char *>(nullptr)}) {
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCFileCheckDir(path), 0);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        std::vector<SyslogCapture::Entry> got = log.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].priority, LOG_ERR);
        // "file_check_dir:<line of the log call> Parameters error. [<state>]"
        const std::string &text = got[0].text;
        // The log tail carries the line number that the error state records, so both must agree.
        const std::string tail = " Parameters error. [0x0D00 file_check_dir:" + std::to_string(QLIBCErrLineGet()) + "]";
        ASSERT_GT(text.size(), tail.size());
        // "file_check_dir:" is 15 bytes long, so the line number in the log text starts at offset
        // 15.
        EXPECT_EQ(text.substr(0, 15), "file_check_dir:");
        // `digits` is the offset of the first byte after the number; being greater than 15 proves
        // at least one digit is there.
        size_t digits = text.find_first_not_of("0123456789", 15);
        EXPECT_GT(digits, 15u) << text;
        EXPECT_EQ(text.substr(digits), tail);
    }
}

}  // namespace

}  // namespace keyvalue_write_test
