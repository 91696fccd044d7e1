// The boot-partition lock and its mounts, in the private tree: ext2 images of
// the test's own behind /dev/qiraboot1 and /dev/qiraboot2 (loop devices), the
// install flag on a tmpfs over /proc/sys/kernel (a FIFO, so that every write
// is seen in order) and the test's own IPC namespace for the semaphore.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "loop_device.h"
#include "private_tree.h"
#include "qira_boot.h"
#include "qira_boot_scoped.h"
#include "qlibc_scoped.h"
#include "sandbox.h"

namespace boot_test {

// ---- a semctl that can refuse SETVAL -----------------------------------------

namespace {
bool gFailSetVal = false;
}  // namespace

// Takes the place of the C library's semctl in this program and passes every
// call on, except SETVAL while gFailSetVal is set.
extern "C" int semctl(int iSemId, int iSemNum, int iCmd, ...) noexcept
{
    union Arg {
        int val;
        void *p;
    } arg{};
    switch (iCmd) {
    case SETVAL:
    case GETALL:
    case SETALL:
    case IPC_STAT:
    case IPC_SET:
    case IPC_INFO:
    case SEM_INFO:
    case SEM_STAT:
    case SEM_STAT_ANY: {
        va_list ap;
        va_start(ap, iCmd);
        arg = va_arg(ap, Arg);
        va_end(ap);
        break;
    }
    default: break;
    }
    if (iCmd == SETVAL && gFailSetVal) {
        errno = EPERM;
        return -1;
    }
    using Real = int (*)(int, int, int, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "semctl"));
    return real(iSemId, iSemNum, iCmd, arg);
}

namespace {

using Texts = std::vector<std::string>;

const std::string kFlag = QIRA_BOOT_INSTALL_FLAG;
const std::string kMnt = QIRA_BOOT_MOUNT_POINT;
const std::string kFlagOpenFailed = "boot/boot_lock(N): failed to open " + kFlag;
const std::string kIncFailed = "boot/boot_lock(N): failed to inc refcnt on " + kFlag;
const std::string kDecFailed = "boot/boot_lock(N): failed to dec refcnt on " + kFlag;
const std::string kMkdirFailed = "boot/boot_lock(N): failed to mkdir.";

int Mount1()
{
    return QIRABootMount(nullptr, QIRA_BOOT_OP_MOUNT);
}

int UmountAnyOp()
{
    return QIRABootMount(nullptr, 7);
}

// Device sources mounted at `dir`, in mount order, from this root's view.
Texts MountsAt(const std::string &dir = kMnt)
{
    Texts out;
    std::ifstream in("/proc/self/mounts");
    std::string dev, at, rest;
    while (in >> dev >> at && std::getline(in, rest)) {
        if (at == dir)
            out.push_back(dev);
    }
    return out;
}

int SemId()
{
    return semget(QIRA_BOOT_SEM_KEY, 1, 0);
}

// The semaphore's value; -1 when there is no set under the key.
int SemValue()
{
    int id = SemId();
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Processes waiting to take the semaphore.
int SemWaiting()
{
    int id = SemId();
    return id < 0 ? -1 : semctl(id, 0, GETNCNT);
}

// Sets the number of semaphore sets this IPC namespace allows, through a
// proc of its own (the test's /proc/sys/kernel is covered by the tmpfs).
void SemSetsAllowed(int n)
{
    ASSERT_TRUE(sandbox::MkdirP("/var/proc2"));
    ASSERT_EQ(mount("proc", "/var/proc2", "proc", 0, nullptr), 0) << strerror(errno);
    files::Write("/var/proc2/sys/kernel/sem", "250 32000 32 " + std::to_string(n) + "\n");
    ASSERT_EQ(umount("/var/proc2"), 0);
}

bool WaitFor(const std::function<bool()> &cond, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        usleep(5000);
    }
    return cond();
}

// One end-to-end channel from a child: it writes ints, the test reads them.
struct Channel {
    qlibc::UniqueFd rd, wr;
    Channel()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            rd.Reset(fds[0]);
            wr.Reset(fds[1]);
        }
    }
    void Send(int v) const
    {
        if (write(wr.Get(), &v, sizeof v) != sizeof v)
            _exit(100);
    }
    // False when nothing came within `ms`.
    bool Receive(int *v, int ms = 20000) const
    {
        pollfd p = {rd.Get(), POLLIN, 0};
        return poll(&p, 1, ms) == 1 && read(rd.Get(), v, sizeof *v) == sizeof *v;
    }
    bool Empty() const
    {
        pollfd p = {rd.Get(), POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
};

class BootLockTest : public ::testing::Test, protected PrivateTree {
protected:
    enum class Flag {
        kFifo,     // present; every write is recorded
        kMissing,  // cannot be opened
        kFull,     // opens, but takes no byte (a node of /dev/full)
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Enter({.log = {.lines = true}}));
        ASSERT_NO_FATAL_FAILURE(Partition(part1_, "qiraboot1", true));
        ASSERT_NO_FATAL_FAILURE(Partition(part2_, "qiraboot2", true));
        ASSERT_EQ(mount("tmpfs", "/proc/sys/kernel", "tmpfs", MS_NOSUID, "mode=755"), 0) << strerror(errno);
        ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kFifo));
    }

    // /dev/NAME over a 2 MB image of its own: ext2 holding the file "marker"
    // with NAME in it, or left blank.
    static void Partition(LoopDevice &loop, const std::string &name, bool fExt2)
    {
        const std::string dir = "/var/img/" + name + (fExt2 ? "" : "-blank");
        const std::string image = dir + ".img";
        ASSERT_TRUE(sandbox::MkdirP(dir));
        files::Write(dir + "/marker", name);
        {
            qlibc::UniqueFd fd(open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_TRUE(fd.Valid() && ftruncate(fd.Get(), 2 << 20) == 0) << image;
        }
        if (fExt2) {
            std::string cmd = "/sbin/mke2fs -q -F -t ext2 -b 1024 -d " + dir + " " + image + " >/dev/null 2>&1";
            ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        }
        std::string err;
        ASSERT_TRUE(loop.Attach(image, "/dev/" + name, &err)) << err;
    }

    void SetFlag(Flag flag)
    {
        FlagWrites();
        unlink(kFlag.c_str());
        if (flag == Flag::kFifo) {
            ASSERT_EQ(mkfifo(kFlag.c_str(), 0644), 0);
            flagReader_.Reset(open(kFlag.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(flagReader_.Valid());
        } else if (flag == Flag::kFull) {
            ASSERT_EQ(mknod(kFlag.c_str(), S_IFCHR | 0644, makedev(1, 7)), 0);
        }
    }

    // Everything written to the flag so far, in order.
    std::string FlagWrites()
    {
        char buf[256];
        ssize_t n;
        while (flagReader_.Valid() && (n = read(flagReader_.Get(), buf, sizeof buf)) > 0)
            flagWrites_.append(buf, static_cast<size_t>(n));
        return flagWrites_;
    }

    // The lock is free, the flag lowered as often as raised, nothing mounted.
    void ExpectIdle(const std::string &flagWrites = "10")
    {
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(FlagWrites(), flagWrites);
        EXPECT_EQ(MountsAt(), Texts{});
    }

    LoopDevice part1_, part2_;
    qlibc::UniqueFd flagReader_;
    std::string flagWrites_;
};

// ---- a mount and its unmount -------------------------------------------------

struct PairCase {
    const char *name;
    int (*mount)();
    int (*umount)();
    const char *device;
    bool fMountPointExists;
};

const PairCase kPairCases[] = {
    {"Part1", QIRABootPart1Mount, QIRABootPart1Umount, "/dev/qiraboot1", false},
    {"Part2", QIRABootPart2Mount, QIRABootPart2Umount, "/dev/qiraboot2", false},
    {"NullDeviceIsPart2", Mount1, UmountAnyOp, "/dev/qiraboot2", false},
    {"EitherUnmountServes", QIRABootPart2Mount, QIRABootPart1Umount, "/dev/qiraboot2", false},
    {"ExistingMountPointServes", QIRABootPart2Mount, QIRABootPart2Umount, "/dev/qiraboot2", true},
};

void PrintTo(const PairCase &c, std::ostream *os)
{
    *os << c.name;
}

class BootMountPair : public BootLockTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(BootMountPair, HoldsTheLockUntilTheUnmount)
{
    const PairCase &c = GetParam();
    if (c.fMountPointExists) {
        ASSERT_EQ(mkdir(kMnt.c_str(), 0700), 0);
        files::Write(kMnt + "/underneath", "x");
    }
    ASSERT_EQ(SemValue(), -1) << "no set before the first take";

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(c.mount(), 0);
        EXPECT_EQ(MountsAt(), Texts{c.device});
        EXPECT_EQ(files::Read(kMnt + "/marker"), std::string(c.device).substr(5));
        EXPECT_EQ(SemValue(), 0);
        EXPECT_EQ(FlagWrites(), round == 1 ? "1" : "101");

        EXPECT_EQ(c.umount(), 0);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(MountsAt(), Texts{});
        EXPECT_EQ(Log(), Texts{});
    }
    EXPECT_EQ(FlagWrites(), "1010");

    struct stat st;
    ASSERT_EQ(lstat(kMnt.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (c.fMountPointExists) {
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(files::Read(kMnt + "/underneath"), "x");
    }
}

INSTANTIATE_TEST_SUITE_P(Wrappers, BootMountPair, ::testing::ValuesIn(kPairCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- mounts that fail ---------------------------------------------------------

enum class Setup {
    kNeitherExt2NorVfat,
    kSymlinkToDirectory,
    kDanglingSymlink,
    kRegularFile,
    kDirectoryOfAnotherUser,
    kAlreadyMounted,
};

struct FailCase {
    const char *name;
    Setup setup;
    bool fMessage;  // logged (the text depends on the case)
};

const FailCase kFailCases[] = {
    {"NeitherExt2NorVfat", Setup::kNeitherExt2NorVfat, true},
    {"SymlinkToDirectory", Setup::kSymlinkToDirectory, true},
    {"DanglingSymlink", Setup::kDanglingSymlink, true},
    {"RegularFile", Setup::kRegularFile, true},
    {"DirectoryOfAnotherUser", Setup::kDirectoryOfAnotherUser, true},
    {"AlreadyMountedThere", Setup::kAlreadyMounted, false},
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

class BootMountFails : public BootLockTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(BootMountFails, GivesBackTheLockAndMountsNothing)
{
    const FailCase &c = GetParam();
    LoopDevice blank;
    Texts expected;
    Texts mountedBefore;
    switch (c.setup) {
    case Setup::kNeitherExt2NorVfat: {
        ASSERT_NO_FATAL_FAILURE(Partition(blank, "qiraboot2", false));
        // What the kernel answers to the vfat attempt: the message carries it.
        ASSERT_TRUE(sandbox::MkdirP("/var/probe"));
        ASSERT_NE(mount("/dev/qiraboot2", "/var/probe", "vfat", MS_SILENT, nullptr), 0);
        const int vfatErrno = errno;
        expected = {"boot/boot_lock(N): failed to mount boot device /dev/qiraboot2 " + kMnt +
                    " (errno:" + std::to_string(vfatErrno) + ")"};
        break;
    }
    case Setup::kSymlinkToDirectory:
        ASSERT_TRUE(sandbox::MkdirP("/var/target"));
        ASSERT_EQ(symlink("/var/target", kMnt.c_str()), 0);
        expected = {kMkdirFailed};
        break;
    case Setup::kDanglingSymlink:
        ASSERT_EQ(symlink("/var/nowhere", kMnt.c_str()), 0);
        expected = {kMkdirFailed};
        break;
    case Setup::kRegularFile:
        files::Write(kMnt, "");
        expected = {kMkdirFailed};
        break;
    case Setup::kDirectoryOfAnotherUser:
        // Its owner could rename it and plant a link before the mount.
        ASSERT_EQ(mkdir(kMnt.c_str(), 0755), 0);
        ASSERT_EQ(chown(kMnt.c_str(), 1000, 1000), 0);
        expected = {kMkdirFailed};
        break;
    case Setup::kAlreadyMounted:
        ASSERT_EQ(mkdir(kMnt.c_str(), 0755), 0);
        ASSERT_EQ(mount("/dev/qiraboot2", kMnt.c_str(), "ext2", 0, nullptr), 0);
        mountedBefore = {"/dev/qiraboot2"};
        break;
    }
    ASSERT_EQ(Log(), Texts{});
    ASSERT_EQ(c.fMessage, !expected.empty());

    EXPECT_EQ(QIRABootPart2Mount(), -1);
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(FlagWrites(), "10");
    EXPECT_EQ(MountsAt(), mountedBefore);
    EXPECT_EQ(MountsAt("/var/target"), Texts{});
    EXPECT_NE(access("/var/nowhere", F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Situations, BootMountFails, ::testing::ValuesIn(kFailCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootLockTest, DevicePathIsUsedWholeOrNotAtAll)
{
    // Extra slashes keep naming the same node, so a path of any length can
    // name a real device. The kernel takes paths of up to 4095 bytes.
    auto padded = [](size_t len, const std::string &tail) {
        return "/dev" + std::string(len - 4 - tail.size(), '/') + tail;
    };
    const std::string longest = padded(4095, "qiraboot2");
    ASSERT_EQ(longest.size(), 4095u);
    ASSERT_EQ(QIRABootMount(longest.c_str(), QIRA_BOOT_OP_MOUNT), 0);
    EXPECT_EQ(files::Read(kMnt + "/marker"), "qiraboot2");
    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle();
    EXPECT_EQ(Log(), Texts{});

    // One byte more: cut to 4095 bytes this would name qiraboot2 instead.
    const std::string tooLong = padded(4096, "qiraboot2X");
    ASSERT_EQ(tooLong.substr(0, 4095), padded(4095, "qiraboot2"));
    EXPECT_EQ(QIRABootMount(tooLong.c_str(), QIRA_BOOT_OP_MOUNT), -1);
    EXPECT_EQ(Log(), Texts{"boot/boot_lock(N): device path of 4096 bytes is too long"});
    ExpectIdle();
}

// ---- mounts that go on without the lock ---------------------------------------

enum class Without {
    kFlagMissing,
    kFlagUnwritable,
    kNoSemaphore,
};

struct WithoutCase {
    const char *name;
    Without how;
    Texts takeMessages;
    int semValue;  // while mounted and afterwards
};

const WithoutCase kWithoutCases[] = {
    {"FlagMissing", Without::kFlagMissing, {kFlagOpenFailed}, 1},
    {"FlagUnwritable", Without::kFlagUnwritable, {kIncFailed}, 1},
    {"NoSemaphore", Without::kNoSemaphore, {"QIRABootSemGet fail\n", "Wait fail"}, -1},
};

void PrintTo(const WithoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class BootWithoutLock : public BootLockTest, public ::testing::WithParamInterface<WithoutCase> {};

// The unmount gives back only what the take got: neither a second release
// of the semaphore nor a lowering of a flag that was not raised.
TEST_P(BootWithoutLock, UnmountGivesBackNothing)
{
    const WithoutCase &c = GetParam();
    switch (c.how) {
    case Without::kFlagMissing: ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kMissing)); break;
    case Without::kFlagUnwritable: ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kFull)); break;
    case Without::kNoSemaphore: ASSERT_NO_FATAL_FAILURE(SemSetsAllowed(0)); break;
    }

    ASSERT_EQ(QIRABootPart2Mount(), 0);
    EXPECT_EQ(Log(), c.takeMessages);
    EXPECT_EQ(files::Read(kMnt + "/marker"), "qiraboot2");
    EXPECT_EQ(SemValue(), c.semValue);

    EXPECT_EQ(QIRABootPart2Umount(), 0);
    EXPECT_EQ(Log(), Texts{});
    EXPECT_EQ(SemValue(), c.semValue);
    EXPECT_EQ(FlagWrites(), "");
    EXPECT_EQ(MountsAt(), Texts{});
}

INSTANTIATE_TEST_SUITE_P(Takes, BootWithoutLock, ::testing::ValuesIn(kWithoutCases),
                         [](const auto &info) { return std::string(info.param.name); });

void OnSignal(int) {}

// A take interrupted while another process holds the lock: the mount goes on
// without it, and its unmount must not release the holder's lock.
TEST_F(BootLockTest, InterruptedTakeDoesNotReleaseTheHoldersLock)
{
    ASSERT_EQ(QIRABootPart2Mount(), 0);
    Channel ch;
    pid_t waiter = StartChild([&] {
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigaction(SIGUSR1, &sa, nullptr);
        ch.Send(QIRABootPart1Mount());
        ch.Send(QIRABootPart1Umount());
        return 0;
    });
    ASSERT_TRUE(WaitFor([] { return SemWaiting() == 1; }));
    ASSERT_EQ(kill(waiter, SIGUSR1), 0);
    int mounted = -2, unmounted = -2;
    ASSERT_TRUE(ch.Receive(&mounted));
    ASSERT_TRUE(ch.Receive(&unmounted));
    EXPECT_EQ(WaitChild(waiter), 0);
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(unmounted, 0);
    const int semid = SemId();
    EXPECT_EQ(Log(), (Texts{"semop fail semid " + std::to_string(semid) + " errno " + std::to_string(EINTR) + "\n",
                            "Wait fail"}));
    EXPECT_EQ(SemValue(), 0) << "the holder still holds it";
    EXPECT_EQ(FlagWrites(), "1");
    EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot2"});

    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle();
}

// ---- two processes ------------------------------------------------------------

TEST_F(BootLockTest, SecondProcessWaitsUntilTheHolderUnmounts)
{
    ASSERT_EQ(QIRABootPart1Mount(), 0);
    Channel result, go;
    pid_t waiter = StartChild([&] {
        result.Send(QIRABootPart2Mount());
        int unused;
        go.Receive(&unused);
        result.Send(QIRABootPart2Umount());
        return 0;
    });
    ASSERT_TRUE(WaitFor([] { return SemWaiting() == 1; }));
    usleep(100000);
    EXPECT_TRUE(result.Empty()) << "the second mount went on while the lock was held";
    EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot1"});

    ASSERT_EQ(QIRABootPart1Umount(), 0);
    int got = -2;
    ASSERT_TRUE(result.Receive(&got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot2"});
    EXPECT_EQ(files::Read(kMnt + "/marker"), "qiraboot2");
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(FlagWrites(), "101");

    go.Send(1);
    ASSERT_TRUE(result.Receive(&got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(WaitChild(waiter), 0);
    ExpectIdle("1010");
    EXPECT_EQ(Log(), Texts{});
}

TEST_F(BootLockTest, SecondProcessProceedsWhenTheHolderDies)
{
    Channel holderCh, waiterCh;
    pid_t holder = StartChild([&] {
        holderCh.Send(QIRABootPart1Mount());
        pause();
        return 0;
    });
    int got = -2;
    ASSERT_TRUE(holderCh.Receive(&got));
    ASSERT_EQ(got, 0);
    pid_t waiter = StartChild([&] {
        waiterCh.Send(QIRABootPart2Mount());
        waiterCh.Send(QIRABootPart2Umount());
        return 0;
    });
    ASSERT_TRUE(WaitFor([] { return SemWaiting() == 1; }));
    usleep(100000);
    EXPECT_TRUE(waiterCh.Empty());

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
    ASSERT_TRUE(waiterCh.Receive(&got));
    EXPECT_EQ(got, 0);
    ASSERT_TRUE(waiterCh.Receive(&got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(WaitChild(waiter), 0);

    // The kernel gave back the dead holder's semaphore; its flag and its
    // mount stay.
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(FlagWrites(), "110");
    EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot1"});
    EXPECT_EQ(Log(), Texts{});
}

// A child forked while the lock is held holds nothing of it: its unmount
// leaves the lock to the parent.
TEST_F(BootLockTest, ForkedChildDoesNotReleaseTheParentsLock)
{
    ASSERT_EQ(QIRABootPart2Mount(), 0);
    pid_t child = StartChild(QIRABootPart2Umount);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(FlagWrites(), "1");

    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle();
    EXPECT_EQ(Log(), Texts{});
}

// ---- the unmount ----------------------------------------------------------------

enum class Before {
    kNothing,
    kUnmountedElsewhere,
    kBusy,
    kFlagMissing,
    kFlagUnwritable,
    kSemaphoreGone,       // removed, and no new set can be made
    kSemaphoreAtMaximum,  // another 1 would overflow it
};

struct UmountCase {
    const char *name;
    Before before;
    int result;
    Texts messages;
    Texts mountedAfter;
    const char *flagWrites;
    int semValue = 1;
};

// Stands for the semaphore's identifier in the expected messages.
const std::string kSemIdMark = "<semid>";

const UmountCase kUmountCases[] = {
    {"Plain", Before::kNothing, 0, {}, {}, "10"},
    {"UnmountedElsewhere", Before::kUnmountedElsewhere, 0, {}, {}, "10"},
    {"Busy",
     Before::kBusy,
     -1,
     {"boot/boot_lock(N): failed to umount " + kMnt + " (errno:" + std::to_string(EBUSY) + ")"},
     {"/dev/qiraboot2"},
     "10"},
    {"FlagMissing", Before::kFlagMissing, 0, {kFlagOpenFailed}, {}, "1"},
    {"FlagUnwritable", Before::kFlagUnwritable, 0, {kDecFailed}, {}, "1"},
    {"SemaphoreGone", Before::kSemaphoreGone, 0, {"QIRABootSemGet fail\n", "Signal fail"}, {}, "10", -1},
    {"SemaphoreAtMaximum",
     Before::kSemaphoreAtMaximum,
     0,
     {"semop fail semid " + kSemIdMark + " errno " + std::to_string(ERANGE) + "\n", "Signal fail"},
     {},
     "10",
     32767},
};

void PrintTo(const UmountCase &c, std::ostream *os)
{
    *os << c.name;
}

class BootUnmount : public BootLockTest, public ::testing::WithParamInterface<UmountCase> {};

TEST_P(BootUnmount, ReleasesTheLockInEveryCase)
{
    const UmountCase &c = GetParam();
    ASSERT_EQ(QIRABootPart2Mount(), 0);
    qlibc::UniqueFd busy;
    switch (c.before) {
    case Before::kNothing: break;
    case Before::kUnmountedElsewhere: ASSERT_EQ(umount(kMnt.c_str()), 0); break;
    case Before::kBusy:
        busy.Reset(open((kMnt + "/marker").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(busy.Valid());
        break;
    case Before::kFlagMissing: ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kMissing)); break;
    case Before::kFlagUnwritable: ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kFull)); break;
    case Before::kSemaphoreGone:
        ASSERT_EQ(semctl(SemId(), 0, IPC_RMID), 0);
        ASSERT_NO_FATAL_FAILURE(SemSetsAllowed(0));
        break;
    case Before::kSemaphoreAtMaximum: ASSERT_EQ(semctl(SemId(), 0, SETVAL, 32767), 0); break;
    }
    Texts expected = c.messages;
    for (std::string &m : expected) {
        if (size_t at = m.find(kSemIdMark); at != std::string::npos)
            m.replace(at, kSemIdMark.size(), std::to_string(SemId()));
    }

    EXPECT_EQ(QIRABootPart2Umount(), c.result);
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(SemValue(), c.semValue);
    EXPECT_EQ(FlagWrites(), c.flagWrites);
    EXPECT_EQ(MountsAt(), c.mountedAfter);
}

INSTANTIATE_TEST_SUITE_P(Situations, BootUnmount, ::testing::ValuesIn(kUmountCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootLockTest, UnlockReportsTheFlagAndReleasesOnce)
{
    ASSERT_EQ(QIRABootPart2Mount(), 0);
    ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kFull));
    EXPECT_EQ(QIRABootUnlock(), 0);
    EXPECT_EQ(Log(), Texts{kDecFailed});
    EXPECT_EQ(SemValue(), 1);

    // The lock is already given back: the unmount only unmounts.
    ASSERT_NO_FATAL_FAILURE(SetFlag(Flag::kFifo));
    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle("1");
    EXPECT_EQ(Log(), Texts{});

    ASSERT_EQ(QIRABootPart2Mount(), 0);
    EXPECT_EQ(QIRABootUnlock(), 1);
    EXPECT_EQ(QIRABootUnlock(), 1);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(FlagWrites(), "110");
    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle("110");
}

// ---- the semaphore set ----------------------------------------------------------

TEST_F(BootLockTest, SemaphoreSetIsCreatedOnceWithValueOne)
{
    EXPECT_EQ(QIRABootSemGet(nullptr), 0);
    EXPECT_EQ(SemId(), -1);

    int first = -1, second = -1;
    ASSERT_EQ(QIRABootSemGet(&first), 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(SemValue(), 1);
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(first, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_nsems, 1u);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);

    struct sembuf take = {0, -1, 0};
    ASSERT_EQ(semop(first, &take, 1), 0);
    ASSERT_EQ(QIRABootSemGet(&second), 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(SemValue(), 0) << "an existing set keeps its value";

    EXPECT_EQ(QIRABootSemSignal(), 1);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(Log(), Texts{});
}

TEST_F(BootLockTest, SetWhoseValueCannotBeSetIsRemoved)
{
    int id = -7;
    gFailSetVal = true;
    EXPECT_EQ(QIRABootSemGet(&id), 0);
    gFailSetVal = false;
    EXPECT_EQ(id, -7) << "no identifier is handed out";
    ASSERT_EQ(SemId(), -1) << "a set left at 0 would keep every take waiting";

    ASSERT_EQ(QIRABootPart2Mount(), 0);
    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle();
}

TEST_F(BootLockTest, SemaphoreThatCannotBeCreated)
{
    ASSERT_NO_FATAL_FAILURE(SemSetsAllowed(0));
    int id = -7;
    EXPECT_EQ(QIRABootSemGet(&id), 0);
    EXPECT_EQ(id, -7);
    EXPECT_EQ(QIRABootSemSignal(), 0);
    EXPECT_EQ(Log(), Texts{"QIRABootSemGet fail\n"});
}

// ---- the scoped owner -----------------------------------------------------------

int gUmountCalls = 0;

int CountedUmount()
{
    gUmountCalls++;
    return QIRABootPart2Umount();
}

TEST_F(BootLockTest, ScopedMountUnmountsWhatItMountedOnce)
{
    {
        qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), CountedUmount);
        ASSERT_TRUE(boot.Held());
        EXPECT_EQ(SemValue(), 0);
    }
    EXPECT_EQ(gUmountCalls, 1);
    ExpectIdle();

    // Moved: only the new owner unmounts.
    {
        qiraboot::ScopedBootMount outer;
        {
            qiraboot::ScopedBootMount inner(QIRABootPart2Mount(), CountedUmount);
            outer = std::move(inner);
            EXPECT_FALSE(inner.Held());
        }
        EXPECT_EQ(gUmountCalls, 1);
        EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot2"});
    }
    EXPECT_EQ(gUmountCalls, 2);
    ExpectIdle("1010");

    // Dismissed: the caller unmounts itself.
    {
        qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), CountedUmount);
        boot.Dismiss();
    }
    EXPECT_EQ(gUmountCalls, 2);
    EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot2"});
    EXPECT_EQ(QIRABootPart2Umount(), 0);
    ExpectIdle("101010");
    EXPECT_EQ(Log(), Texts{});
}

TEST_F(BootLockTest, ScopedMountAfterAFailedMountUnmountsNothing)
{
    ASSERT_EQ(mkdir(kMnt.c_str(), 0755), 0);
    ASSERT_EQ(mount("/dev/qiraboot2", kMnt.c_str(), "ext2", 0, nullptr), 0);
    {
        qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), CountedUmount);
        EXPECT_FALSE(boot.Held());
        EXPECT_EQ(boot.Release(), 0);
    }
    EXPECT_EQ(gUmountCalls, 0);
    EXPECT_EQ(MountsAt(), Texts{"/dev/qiraboot2"}) << "another's mount stays";
    EXPECT_EQ(SemValue(), 1);
}

TEST_F(BootLockTest, ScopedMountReleaseGivesTheUnmountsResult)
{
    {
        qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), CountedUmount);
        qlibc::UniqueFd busy(open((kMnt + "/marker").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(busy.Valid());
        EXPECT_EQ(boot.Release(), -1);
        EXPECT_FALSE(boot.Held());
        EXPECT_EQ(boot.Release(), 0);
    }
    EXPECT_EQ(gUmountCalls, 1);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(FlagWrites(), "10");
    EXPECT_EQ(Log().size(), 1u);
}

}  // namespace

}  // namespace boot_test
