// The floor of the updater's resident memory: a program built and linked as
// the updater is, with its library, that does nothing but print its own
// peak resident set ("VmHWM: N kB" of /proc/self/status) and end.
#include <cstdio>
#include <cstring>

#include "updt_report.h"

int main()
{
    // One call into the library, so that it is linked as the updater's is.
    if (UPDTSetProgress('A', 0) == 12345)
        return 1;
    FILE *fp = fopen("/proc/self/status", "r");
    if (fp == nullptr)
        return 1;
    char line[256];
    while (fgets(line, sizeof line, fp) != nullptr)
        if (strncmp(line, "VmHWM:", 6) == 0)
            fputs(line, stdout);
    fclose(fp);
    return 0;
}
