// Shell commands and mounts of the updater.
//
// Commands are composed into fixed buffers and run through /bin/sh. Every
// value that is not a constant of the program (a directory from the command
// line, anything read from the patch) goes into a command text only through
// UPDTShellQuote, and a command that does not fit its buffer is not run.
#ifndef UPDT_EXECUTE_H
#define UPDT_EXECUTE_H

#include <cstddef>
#include <string>
#include <string_view>

// The text as one shell word: unchanged when it holds only characters that
// the shell gives no meaning (letters, digits and "@%+=:,./_-"), otherwise in
// single quotes, each single quote written as '\''.
std::string UPDTShellQuote(std::string_view text);

// snprintf into szCmd that refuses to cut: false (and an empty szCmd) when
// the text does not fit in cbCmd bytes.
bool UPDTFormatCommand(char *szCmd, size_t cbCmd, const char *szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The exit status of what system() returned: 255 when the shell could not be
// started, 128 plus the signal when the command was killed by one (a killed
// command never counts as success), else the command's exit status.
int UPDTExitStatus(int status);

int UPDTExecute(const char *szCmd);
int UPDTUmountForce(const char *szDir);
int UPDTMountVolume(const char *szDevice, const char *szDir, int fUbifs);
int UPDTMountRootPartition(const char *szDevice);

#endif
