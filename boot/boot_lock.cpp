// The boot-partition lock and the mounts built on it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qira_boot.h"
#include "qlibc_err.h"
#include "qlibc_scoped.h"

static const char kQlibcSource[] = "boot/boot_lock";

namespace {

// The caller defines semctl's fourth argument.
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// What this process's take of the lock actually got. The release gives back
// exactly that, so a mount that went on without the lock neither lifts the
// semaphore above 1 nor lowers the kernel's count below what it raised. A
// child forked while the lock is held holds nothing: the kernel does not pass
// the semaphore's undo record to it.
struct LockHold {
    pid_t pid = 0;
    bool fSemTaken = false;
    bool fFlagRaised = false;

    bool Mine() const { return pid == getpid(); }
};
LockHold gHold;

// Writes '1' (raise) or '0' (lower) to the install flag, which must exist;
// false after the failure's line.
bool InstallFlagWrite(char c)
{
    qlibc::UniqueFd fd(open(QIRA_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": failed to open %s", QIRA_BOOT_INSTALL_FLAG);
        return false;
    }
    if (write(fd.Get(), &c, 1) != 1) {
        if (c == '1')
            QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": failed to inc refcnt on %s", QIRA_BOOT_INSTALL_FLAG);
        else
            QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": failed to dec refcnt on %s", QIRA_BOOT_INSTALL_FLAG);
        return false;
    }
    return true;
}

// Takes (-1) or gives back (+1) the semaphore, with SEM_UNDO; false after the
// failure's line.
bool SemOp(short delta)
{
    int iSemId = -1;
    if (!QIRABootSemGet(&iSemId)) {
        syslog(LOG_ERR, "QIRABootSemGet fail\n");
        return false;
    }
    struct sembuf op = {0, delta, SEM_UNDO};
    if (semop(iSemId, &op, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", iSemId, errno);
        return false;
    }
    return true;
}

// Takes the semaphore and raises the install flag, noting in gHold what it
// got. A failure is logged and the mount goes on without the lock.
void LockTake()
{
    gHold = LockHold{};
    if (!SemOp(-1)) {
        syslog(LOG_ERR, "Wait fail");
        return;
    }
    gHold.pid = getpid();
    gHold.fSemTaken = true;
    if (QIRABootInstallFlagSupported() != 1)
        return;
    if (InstallFlagWrite('1')) {
        gHold.fFlagRaised = true;
        return;
    }
    gHold.fSemTaken = false;
    QIRABootSemSignal();
}

// A directory of its own at the mount point: an existing one serves only
// when it is a real directory that this process's user owns. The name lies
// in world-writable /tmp: a link planted there is never followed, and
// another user's directory could be renamed and swapped for a link between
// this test and the mount.
bool MountPointMake()
{
    if (mkdir(QIRA_BOOT_MOUNT_POINT, 0777) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && lstat(QIRA_BOOT_MOUNT_POINT, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

int Mount(const char *szDevice)
{
    // The device path as it is or not at all: a cut path could name
    // another device.
    char szDevPath[4096];
    const char *szSource = szDevice != nullptr ? szDevice : QIRA_BOOT_PART2;
    if (strlen(szSource) >= sizeof(szDevPath)) {
        QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": device path of %zu bytes is too long", strlen(szSource));
        return -1;
    }
    strcpy(szDevPath, szSource);

    LockTake();
    if (!MountPointMake()) {
        QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": failed to mkdir.");
        QIRABootUnlock();
        return -1;
    }
    if (mount(szDevPath, QIRA_BOOT_MOUNT_POINT, "ext2", MS_SILENT, nullptr) == 0)
        return 0;
    if (errno == EBUSY) {
        QIRABootUnlock();
        return -1;
    }
    if (mount(szDevPath, QIRA_BOOT_MOUNT_POINT, "vfat", MS_SILENT, nullptr) == 0)
        return 0;
    if (errno != EBUSY) {
        QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": failed to mount boot device %s %s (errno:%d)", szDevPath,
                     QIRA_BOOT_MOUNT_POINT, errno);
    }
    QIRABootUnlock();
    return -1;
}

int Umount()
{
    // Not following a link: whatever was planted at the name is never what
    // gets unmounted. EINVAL and ENOENT: nothing is mounted there (any more).
    int ret = 0;
    if (umount2(QIRA_BOOT_MOUNT_POINT, UMOUNT_NOFOLLOW) != 0 && errno != EINVAL && errno != ENOENT) {
        QLIBC_LOG_AT(LOG_ERR, kQlibcSource, ": failed to umount %s (errno:%d)", QIRA_BOOT_MOUNT_POINT, errno);
        ret = -1;
    }
    QIRABootUnlock();
    return ret;
}

}  // namespace

int QIRABootInstallFlagSupported(void)
{
    return 1;
}

int QIRABootSemGet(int *piSemId)
{
    if (piSemId == nullptr)
        return 0;
    int iSemId = semget(QIRA_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (iSemId >= 0) {
        SemArg arg;
        arg.val = 1;
        if (semctl(iSemId, 0, SETVAL, arg) != 0) {
            // A set left at 0 would keep every later take waiting.
            semctl(iSemId, 0, IPC_RMID);
            return 0;
        }
        *piSemId = iSemId;
        return 1;
    }
    if (errno != EEXIST)
        return 0;
    *piSemId = semget(QIRA_BOOT_SEM_KEY, 1, 0666);
    return 1;
}

int QIRABootSemSignal(void)
{
    return SemOp(1) ? 1 : 0;
}

int QIRABootUnlock(void)
{
    int ret = 1;
    const LockHold held = gHold;
    gHold = LockHold{};
    if (!held.Mine())
        return ret;
    if (held.fFlagRaised && !InstallFlagWrite('0'))
        ret = 0;
    if (held.fSemTaken && !QIRABootSemSignal())
        syslog(LOG_ERR, "Signal fail");
    return ret;
}

int QIRABootMount(const char *szDevice, int op)
{
    return op == QIRA_BOOT_OP_MOUNT ? Mount(szDevice) : Umount();
}

int QIRABootPart1Mount(void)
{
    return QIRABootMount(QIRA_BOOT_PART1, QIRA_BOOT_OP_MOUNT);
}

int QIRABootPart1Umount(void)
{
    return QIRABootMount(QIRA_BOOT_PART1, 0);
}

int QIRABootPart2Mount(void)
{
    return QIRABootMount(QIRA_BOOT_PART2, QIRA_BOOT_OP_MOUNT);
}

int QIRABootPart2Umount(void)
{
    return QIRABootMount(QIRA_BOOT_PART2, 0);
}
