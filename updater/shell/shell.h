// What the composer shares with the calls that compose and run in one go
// (private to this folder).
#ifndef UPDT_SHELL_PRIVATE_H
#define UPDT_SHELL_PRIVATE_H

#include <cstdarg>
#include <cstddef>

// UPDTComposeCommand with its arguments in `ap` (which it leaves unread).
bool ShellComposeV(char *szCmd, size_t cbCmd, const char *szFormat, va_list ap) __attribute__((format(printf, 3, 0)));

#endif
