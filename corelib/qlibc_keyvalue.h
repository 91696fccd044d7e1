// (placeholder: filled by its own module)
#ifndef QLIBC_KEYVALUE_H
#define QLIBC_KEYVALUE_H
#endif
