// Shell commands and mounts of the updater.
//
// Every command that needs a shell is composed with UPDTComposeCommand, which
// writes each %s as one quoted shell word and refuses a text that would be
// cut, and run with UPDTRunCommand under the test its step names. Constant
// fragments of a command belong in the format, never in a %s. Programs that
// need no shell are run with QLIBCExec and an argv.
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
// does not fit in cbCmd bytes or the format holds anything else.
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

// UPDTRunCommand under the exit-status test, with its failure line; 0 or -1.
int UPDTExecute(const char *szCmd);
int UPDTUmountForce(const char *szDir);
int UPDTMountVolume(const char *szDevice, const char *szDir, int fUbifs);
int UPDTMountRootPartition(const char *szDevice);
// Where the system partition of the disk is mounted.
#define UPDT_ROOT_MOUNT "/tmpRoot"
// Mounts the disk's system partition at UPDT_ROOT_MOUNT; 0, or -1 with its
// failure line.
int UPDTMountSystemPartition(void);

#endif
