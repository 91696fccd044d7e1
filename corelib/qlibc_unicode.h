// (placeholder: filled by its own module)
#ifndef QLIBC_UNICODE_H
#define QLIBC_UNICODE_H
#endif
