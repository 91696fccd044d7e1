// Writes the library's list of the system patch files (lib/qira_patch_file.h)
// into the file named by its argument, as C++ string literals, one a line, in
// the library's order: system_patch_files.h takes the list from there, so the
// tests that are built for another architecture than the library's (the bed's
// native drivers, the virtual appliance's files) have the same list.
#include <cstdio>

#include "qira_patch_file.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: system_patch_files_list OUTPUT\n");
        return 2;
    }
    FILE *fp = fopen(argv[1], "w");
    if (fp == nullptr) {
        perror(argv[1]);
        return 1;
    }
    for (const auto &slot : SYSTEM_PATCH_FILE_NAMES)
        fprintf(fp, "\"%s\",\n", slot);
    return fclose(fp) == 0 ? 0 : 1;
}
