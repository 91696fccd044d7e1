// Key=value files: read a key's value, test a line for a key, set a key; the
// token splitter and the trimmer the format rests on; the directory test.
#ifndef QLIBC_KEYVALUE_H
#define QLIBC_KEYVALUE_H

// Bit 0 of the reader's flags: the last line with the key decides.
#define QLIBC_KEYVALUE_LAST_MATCH 0x1

// Length of the value plus one when the key has one, 0 when the key is absent
// or has no value, -1 on error. A null buffer with size 0 asks for the length.
int QLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int cbBuf, int flags);
// 1 when `szLine` is no comment and its trimmed key is `szKey`, else 0.
// Cuts the line at its '=' characters in place.
int QLIBCFileLineKeyMatch(char *szLine, const char *szKey);
// Sets `szKey` to `szValue` with `szFormat` (key, value; null: "%s=%s\n"),
// creating the file or replacing it through a copy; 1 or -1.
int QLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat);
// 1 when the absolute path names a directory (a link to one counts), else 0.
int QLIBCFileCheckDir(const char *szPath);
// Next non-empty token of *ppCursor cut at any byte of `szDelim`, or null.
char *QLIBCStrSep(char **ppCursor, const char *szDelim);
// Trims tab, LF, CR and space at both ends, then one pair of enclosing double
// quotes; into `szDst` or, when null, in place. Length of the result or -1.
int QLIBCStrTrimSpace(char *szSrc, char *szDst);

#endif
