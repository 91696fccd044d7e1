// Reads the process id from a pid file.
#include <cstdio>

#include "qlibc_proc.h"

int QLIBCProcPidFileRead(const char *szPath)
{
    if (szPath == nullptr)
        return -1;
    FILE *fp = fopen(szPath, "r");
    if (fp == nullptr)
        return -1;
    unsigned int pid = 0;
    if (fscanf(fp, "%u\n", &pid) != 1)
        pid = 0;
    fclose(fp);
    return static_cast<int>(pid);
}
