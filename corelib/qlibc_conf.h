// (placeholder: filled by its own module)
#ifndef QLIBC_CONF_H
#define QLIBC_CONF_H
#endif
