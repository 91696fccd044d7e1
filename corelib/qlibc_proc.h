// (placeholder: filled by its own module)
#ifndef QLIBC_PROC_H
#define QLIBC_PROC_H
#endif
