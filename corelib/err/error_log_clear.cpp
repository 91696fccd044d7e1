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
    // The file is empty once it is open; what counts is its close.
    fflush(fp);
    fsync(fileno(fp));
    return fclose(fp) == 0 ? 0 : -1;
}
