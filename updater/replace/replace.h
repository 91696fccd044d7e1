// What the replace operations share (private to this folder).
#ifndef UPDT_REPLACE_PRIVATE_H
#define UPDT_REPLACE_PRIVATE_H

#include <cstddef>

#include "qlibc_scoped.h"

// Paths of the replace operations.
inline constexpr size_t kReplacePathSize = 4096;

// The directory of szPath into szDir ("." when it names none, "/" for a name
// at the top) and, through pszName, where its last component starts. false,
// with an empty szDir, when the directory does not fit.
bool ReplaceSplitPath(const char *szPath, char (&szDir)[kReplacePathSize], const char **pszName);

// szPath opened with `flags` (O_CLOEXEC added) to be flushed; invalid after
// the line "fail to open [PATH] to sync it, errno=...".
qlibc::UniqueFd ReplaceOpenToSync(const char *szPath, int flags);

// fsync of fd, open on szPath; false after the line "fail to sync [PATH],
// errno=...".
bool ReplaceSync(int fd, const char *szPath);

// Opens szPath with `flags` and flushes it: ReplaceOpenToSync, ReplaceSync.
bool ReplaceSyncPath(const char *szPath, int flags);

#endif
