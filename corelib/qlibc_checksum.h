// The checksum-file verifier: proves the files of a directory complete and
// undamaged against the "checksum.qira" file in it. Each entry line holds a
// file's CRC and size as "/usr/bin/cksum -o 3" prints them, its name, and a
// four-byte sample (position and sum); a '#' line tagged "Qiracksum" holds the
// totals. The verifier writes no log and leaves the error state alone: its
// result is 0 or one of the library's codes (qlibc_err.h).
#ifndef QLIBC_CHECKSUM_H
#define QLIBC_CHECKSUM_H

// The name of the checksum file in the directory it describes.
#define QLIBC_CHECKSUM_FILE_NAME "checksum.qira"
// Receives the output of the command run for each entry; stays afterwards.
#define QLIBC_CHECKSUM_TMP_PATH "/tmp/cksum.tmp"

// 0x3100 for a null or empty directory, else the non-strict
// ChecksumFileVerify of `szDir`.
int ChecksumDirVerify(const char *szDir);

// Checks every entry of "<szDir>/checksum.qira" up to its end or its summary
// line. With `fStrict` non-zero the summary line is required. 0 when every
// entry matched, at least one was verified and the summary (if read)
// matched; else 0x0900, 0x0A00, 0x2600, 0x2700, 0x3200, 0x3800 or 0x8100.
int ChecksumFileVerify(const char *szDir, int fStrict);

// The size and the sample sum of the file at `szPath` for an entry whose
// sample offset field is `nOffset` (the size plus the sample's position; a
// negative one draws the position at random). Devices, FIFOs and empty files
// give size 0 and their fixed sums; a symbolic link gives its length and the
// position. 0 with *pnSize and *pnSum set, or 0x2700, 0x3200, 0x0900,
// 0x2600, 0x0A00, or 0x3800 for a file too large for the format.
int ChecksumSampleGet(const char *szPath, int nOffset, int *pnSize, int *pnSum);

// 0 when the first two words of "/tmp/cksum.tmp" are `szCrc` and `szSize`,
// 0x0900 when it cannot be opened, else 0x3800.
int ChecksumResultMatch(const char *szCrc, const char *szSize);

#endif
