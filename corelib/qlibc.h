// The support library: include this to get every module.
#ifndef QLIBC_H
#define QLIBC_H
#include "qlibc_err.h"
#include "qlibc_keyvalue.h"
#include "qlibc_list.h"
#include "qlibc_proc.h"
#include "qlibc_conf.h"
#include "qlibc_unicode.h"
#include "qlibc_fs.h"
#include "qlibc_hw.h"
#include "qlibc_checksum.h"
#endif
