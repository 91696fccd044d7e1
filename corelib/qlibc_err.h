// Process-wide error state of the support library and the two log-file helpers.
#ifndef QLIBC_ERR_H
#define QLIBC_ERR_H

#include <syslog.h>

enum {
    QLIBC_ERR_BUFFER_TOO_SMALL = 0x0100,
    QLIBC_ERR_OUT_OF_MEMORY = 0x0200,
    QLIBC_ERR_OPEN_FAILED = 0x0900,
    QLIBC_ERR_READ_FAILED = 0x0A00,
    QLIBC_ERR_WRITE_FAILED = 0x0B00,
    QLIBC_ERR_BAD_PARAMETER = 0x0D00,
    QLIBC_ERR_NOT_FOUND = 0x2000,
    QLIBC_ERR_SEEK_FAILED = 0x2600,
    QLIBC_ERR_STAT_FAILED = 0x2700,
    QLIBC_ERR_RENAME_FAILED = 0x2800,
    QLIBC_ERR_EXEC_FAILED = 0x2A00,
    QLIBC_ERR_CHECKSUM_PARAMETER = 0x3100,
    QLIBC_ERR_CHECKSUM_OFFSET = 0x3200,
    QLIBC_ERR_CHECKSUM_MISMATCH = 0x3800,
    QLIBC_ERR_UNICODE = 0x8000,
    QLIBC_ERR_SYSTEM_CALL = 0x8100,
    QLIBC_ERR_FORK_FAILED = 0x9700,
    QLIBC_ERR_CHILD_WAIT = 0xE300,
};

void QLIBCErrSet(int code, const char *file, int line);
void QLIBCErrCodeSet(int code);
int QLIBCErrGet(void);
const char *QLIBCErrFileGet(void);
int QLIBCErrLineGet(void);
void QLIBCErrReserved1(void);
void QLIBCErrReserved2(void);
void QLIBCErrReserved3(void);

// Records `code` with the calling source file's name (each library source
// file defines kQlibcSource) and the line of the call.
#define QLIBC_ERR_RECORD(code) QLIBCErrSet((code), kQlibcSource, __LINE__)
// The same record, yielding `value`: the one line of a failure that records
// and returns, `return QLIBC_ERR_FAIL(QLIBC_ERR_OPEN_FAILED, -1);`, which
// records the line of the return.
#define QLIBC_ERR_FAIL(code, value) (QLIBC_ERR_RECORD(code), (value))

// One log line of the library: "<source>:<line> " and the message, after the
// same pattern; the message stays a literal at the call site.
#define QLIBC_LOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, kQlibcSource, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// A log line whose prefix names a function or a source with the line in
// parentheses, "<name>(<line>)", followed at once by the message (which
// carries its own ": " where the line has one).
#define QLIBC_LOG_AT(prio, name, fmt, ...) syslog((prio), "%s(%d)" fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Empties the file at `path`; 0, or -1 when it cannot be opened or closed.
int QLIBCErrorLogClear(const char *path);
// Appends `text` and a line end to `path`, forced to the disk; 0 or -1.
int QLIBCErrorLogSet(const char *path, const char *text);

#endif
