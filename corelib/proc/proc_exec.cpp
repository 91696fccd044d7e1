// Runs a program with up to four arguments and waits for its exit status:
// the child runs in "/" in a session of its own, with nice value 0, only
// PATH in its environment, no lock files and /dev/null on descriptors 0-2.
#include "qlibc_proc.h"

int QLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4)
{
    return QLIBCProcExecl(szPath, 0xBB, szArg1, szArg2, szArg3, szArg4, nullptr);
}
