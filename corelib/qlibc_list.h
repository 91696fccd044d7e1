// (placeholder: filled by its own module)
#ifndef QLIBC_LIST_H
#define QLIBC_LIST_H
#endif
