// Shell commands and mounts of the updater.
//
// Every command that needs a shell is composed and run in one call:
// UPDTRunFormatted (or UPDTExecuteFormatted, for a step that runs it through
// UPDTExecute) writes each %s as one quoted shell word, refuses a text that
// would be cut (nothing runs then) and judges the command by the test its
// step names. Constant fragments of a command belong in the format, never in
// a %s. A command with nothing to compose runs with UPDTRunCommand or
// UPDTExecute. Programs that need no shell are run with QLIBCExec and an argv.
#ifndef UPDT_SHELL_H
#define UPDT_SHELL_H

#include <cstddef>
#include <string>
#include <string_view>

// The text as one shell word: unchanged when it holds only characters that
// the shell gives no meaning (letters, digits and "@%+=:,./_-"), otherwise in
// single quotes, each single quote written as '\''.
std::string UPDTShellQuote(std::string_view text);

// snprintf into szCmd, except that every %s argument is written as one
// quoted word (UPDTShellQuote; a null one as ''). Supports the conversions
// d i u x X o c s and %% with flags, digits for width and precision and the
// length modifiers hh h l ll z j t. false, with an empty szCmd, when the text
// does not fit in cbCmd bytes, a %c is a zero byte (it would cut the text) or
// the format holds anything else.
bool UPDTComposeCommand(char *szCmd, size_t cbCmd, const char *szFormat, ...) __attribute__((format(printf, 3, 4)));

// How a step judges the status that system() returned. Under every test a
// command ended by a signal fails, and so does a shell that cannot start.
enum UPDT_CMD_TEST {
    UPDT_TEST_EXIT_STATUS,    // the exit status is 0
    UPDT_TEST_WHOLE_STATUS,   // the whole status is 0
    UPDT_TEST_SHELL_STARTED,  // the shell started, whatever the command's exit status
};

// The exit status of what system() returned: 255 when the shell could not be
// started, 128 plus the signal when the command was killed by one (a killed
// command never counts as success), else the command's exit status.
int UPDTExitStatus(int status);

// Runs szCmd through /bin/sh and judges it by `test`. Returns 0 when it
// passes; otherwise its exit status as UPDTExitStatus reads it, never 0. A
// killed command or a shell that could not start fails under every test; for
// a command that exited, the whole status and the exit status are 0 together,
// so those two tests judge alike. A null or empty command is not
// run and gives 255. pStatus, when given, receives what system() returned
// (-1 when nothing ran).
int UPDTRunCommand(const char *szCmd, UPDT_CMD_TEST test, int *pStatus = nullptr);

// Compose and run in one call: UPDTComposeCommand into szCmd, then, only when
// the text fits whole, UPDTRunCommand under `test`. A text that does not fit
// runs nothing and gives 255 with szCmd empty. szCmd keeps the text for the
// step's own log lines.
int UPDTRunFormatted(UPDT_CMD_TEST test, char *szCmd, size_t cbCmd, const char *szFormat, ...)
    __attribute__((format(printf, 4, 5)));
// The same, with what system() returned in *pStatus (-1 when nothing ran).
int UPDTRunFormattedStatus(UPDT_CMD_TEST test, int *pStatus, char *szCmd, size_t cbCmd, const char *szFormat, ...)
    __attribute__((format(printf, 5, 6)));

// UPDTRunCommand under the exit-status test, with its failure line
// "UPDTExecute(<line>): failed to execute cmd=[<command>], ret = <status>"
// under the double head (ret -1 when the shell could not start); 0 or -1. A
// null command gives -1 without a line.
int UPDTExecute(const char *szCmd);

// What a step logs of a command before it runs it: it is handed the composed
// text (empty when the text did not fit).
typedef void (*UPDT_CMD_SHOW)(const char *szCmd);

// UPDTExecute of a text composed in the same call, as UPDTRunFormatted
// composes it, shown first by `show` when one is given. A text that does
// not fit is not run: -1 after the line "command too long, not run".
int UPDTExecuteFormatted(UPDT_CMD_SHOW show, char *szCmd, size_t cbCmd, const char *szFormat, ...)
    __attribute__((format(printf, 4, 5)));

// "/bin/umount -f <dir>"; umount's exit status (255 when the command does not
// fit or the shell cannot start). Logs nothing; tried also when nothing is
// mounted there.
int UPDTUmountForce(const char *szDir);

// The mount functions. Each makes the mount point ("/bin/mkdir -p <dir>"),
// looks in the mount table and, unless the same device is mounted there
// already, mounts the device on it; the mount point stays when a step fails,
// nothing is retried or unmounted. 0 when the device is mounted there (now or
// before: "already mounted" is logged); otherwise the exit status (1 to 255)
// of the command that failed, after its failure line; 255, without a line,
// for a null device or directory. Never negative.
//
// UPDTMountVolume: "/bin/mount -t ubifs <device> <dir>" with fUbifs, else
// "/bin/mount  <device> <dir>" (two blanks).
int UPDTMountVolume(const char *szDevice, const char *szDir, int fUbifs);
// UPDTMountRootPartition: "/bin/mount <device> /tmpRoot", with the texts of
// the system partition's mount.
int UPDTMountRootPartition(const char *szDevice);
// Scoped owner of a volume mounted at a directory: the caller mounts it
// (UPDTMountVolume, or a step's own mount with the same results) and hands
// the result over; at the end of the scope the owner force-unmounts the
// directory (UPDTUmountForce, its result not looked at) only when that mount
// returned 0, so that every way out of a step unmounts what it mounted.
//
//   updt::ScopedVolumeMount volume(UPDTMountVolume(szDevice, szDir, 0), szDir);
//   if (!volume.Held())
//       return fail;            // nothing mounted, nothing to unmount
//   if (step() != 0)
//       return fail;            // unmounted here
//   volume.Release();           // unmounted now
namespace updt {

class ScopedVolumeMount {
public:
    // iMountResult: what the mount returned (0: mounted at szDir, which must
    // outlive the owner).
    ScopedVolumeMount(int iMountResult, const char *szDir) : szDir_(iMountResult == 0 ? szDir : nullptr) {}
    ScopedVolumeMount(const ScopedVolumeMount &) = delete;
    ScopedVolumeMount &operator=(const ScopedVolumeMount &) = delete;
    ~ScopedVolumeMount() { Release(); }

    // True while a mount is held.
    bool Held() const { return szDir_ != nullptr; }
    // Unmounts now when a mount is held and returns UPDTUmountForce's
    // result; 0 when nothing is held.
    int Release()
    {
        const char *szDir = szDir_;
        szDir_ = nullptr;
        return szDir != nullptr ? UPDTUmountForce(szDir) : 0;
    }

private:
    const char *szDir_;
};

}  // namespace updt

// Where the system partition of the disk is mounted.
#define UPDT_ROOT_MOUNT "/tmpRoot"
// Mounts the disk's system partition at UPDT_ROOT_MOUNT; 0, or -1 with its
// failure line. The caller unmounts it with UPDTUmountForce.
int UPDTMountSystemPartition(void);

#endif
