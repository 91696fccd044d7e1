// The process-wide error state: one (code, file, line) triple.
#include "qlibc_err.h"

namespace {
int gErrCode = 0;
const char *gErrFile = nullptr;
int gErrLine = 0;
}  // namespace

void QLIBCErrSet(int code, const char *file, int line)
{
    gErrCode = code;
    gErrFile = file;
    gErrLine = line;
}

void QLIBCErrCodeSet(int code)
{
    QLIBCErrSet(code, nullptr, 0);
}

int QLIBCErrGet(void)
{
    return gErrCode;
}
const char *QLIBCErrFileGet(void)
{
    return gErrFile;
}
int QLIBCErrLineGet(void)
{
    return gErrLine;
}

void QLIBCErrReserved1(void) {}
void QLIBCErrReserved2(void) {}
void QLIBCErrReserved3(void) {}
