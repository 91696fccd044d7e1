// Start, size and type of a disk partition, as "/sbin/sfdisk" lists it.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlibc_fs.h"
#include "qlibc_proc.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits off the next field of the line: a run of characters other than blank
// and tab, which must be followed by at least one blank or tab.
bool NextField(const char *&p, const char *&field, size_t &len)
{
    while (IsBlank(*p))
        ++p;
    field = p;
    while (*p != '\0' && !IsBlank(*p))
        ++p;
    len = static_cast<size_t>(p - field);
    return len > 0 && IsBlank(*p);
}

// The whole field as an unsigned number of the base; false when it holds
// anything else or does not fit.
bool FieldNumber(const char *field, size_t len, int base, unsigned long long &value)
{
    char sz[64];
    if (len >= sizeof(sz))
        return false;
    memcpy(sz, field, len);
    sz[len] = '\0';
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(sz[i]);
        if (base == 16 ? !isxdigit(c) : !isdigit(c))
            return false;
    }
    errno = 0;
    char *end = nullptr;
    value = strtoull(sz, &end, base);
    return errno == 0 && *end == '\0';
}

}  // namespace

int64_t RCPartitionConfigs(int iPartNo, const char *szDisk, uint64_t *pullStartSector, uint32_t *puiPartType)
{
    if (szDisk == nullptr || iPartNo < 1)
        return -1;
    if (strncmp(szDisk, "/dev/", 5) == 0)
        szDisk += 5;
    char szPartOpt[64];
    char szDevPath[64];
    snprintf(szPartOpt, sizeof(szPartOpt), "-N%d", iPartNo);
    // A disk name that does not fit would name another device.
    const int len = snprintf(szDevPath, sizeof(szDevPath), "/dev/%s", szDisk);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(szDevPath))
        return -1;

    FILE *fp = QLIBCProcPopen("/sbin/sfdisk", "r", "-l", "-uS", szPartOpt, szDevPath, static_cast<char *>(nullptr));
    if (fp == nullptr)
        return -1;
    int64_t llSectors = -1;
    char szLine[256];
    if (QLIBCProcFgets(szLine, sizeof(szLine), fp) != nullptr) {
        // device, start, end, sectors, id, then the system name
        const char *p = szLine;
        const char *rgField[5];
        size_t rgLen[5];
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i)
            ok = NextField(p, rgField[i], rgLen[i]);
        unsigned long long ullStart = 0, ullSectors = 0, ullType = 0;
        if (ok && FieldNumber(rgField[1], rgLen[1], 10, ullStart) &&
            FieldNumber(rgField[3], rgLen[3], 10, ullSectors) && ullSectors <= INT64_MAX &&
            FieldNumber(rgField[4], rgLen[4], 16, ullType) && ullType <= UINT32_MAX) {
            if (pullStartSector != nullptr)
                *pullStartSector = ullStart;
            if (puiPartType != nullptr)
                *puiPartType = static_cast<uint32_t>(ullType);
            llSectors = static_cast<int64_t>(ullSectors);
        }
    }
    QLIBCProcPclose(fp);
    return llSectors;
}
