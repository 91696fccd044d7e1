// The updater's log lines. Every line of the program names the source file
// "updater.c" and a line of it; the message stays a literal at the call site,
// so that the compiler checks its conversions.
//
//   UPDT_LOG      "updater.c:<line> <message>"
//   UPDT_LOG_AT   "updater.c:<line> <name>(<line>)<message>", the double head
//                 of a step that names itself; the message carries its own
//                 ": " where the line has one
//
// The library's QLIBC_LOG_AT (qlibc_err.h) gives "<name>(<line>)<message>"
// without the file; the flash-partition family has its own head
// (flashpart/flashpart.h); a few lines stand bare, with a plain syslog().
#ifndef UPDT_LOG_H
#define UPDT_LOG_H

#include <syslog.h>

#include "qlibc_err.h"

#define UPDT_SRC "updater.c"

#define UPDT_LOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, UPDT_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define UPDT_LOG_AT(prio, name, fmt, ...)                                                                              \
    syslog((prio), "%s:%d %s(%d)" fmt, UPDT_SRC, __LINE__, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Records `code` in the library's error state with the updater's source and
// line, as the library's own QLIBC_ERR_RECORD does with its.
#define UPDT_ERR_RECORD(code) QLIBCErrSet((code), UPDT_SRC, __LINE__)

#endif
