// Empties a log file and forces the empty file to the disk.
#include <cstdio>
#include <unistd.h>

#include "qlibc_err.h"

int QLIBCErrorLogClear(const char *path)
{
    if (path == nullptr)
        return 0;
    FILE *fp = fopen(path, "w");
    if (fp == nullptr)
        return -1;
    int ret = 0;
    if (fflush(fp) != 0)
        ret = -1;
    if (fsync(fileno(fp)) != 0)
        ret = -1;
    if (fclose(fp) != 0)
        ret = -1;
    return ret;
}
