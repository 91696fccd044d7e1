// (placeholder: filled by its own module)
#ifndef QLIBC_FS_H
#define QLIBC_FS_H
#endif
