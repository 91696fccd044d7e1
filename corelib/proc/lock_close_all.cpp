// The appliance's lock files and closing them all (done in a child before
// it runs another program).
#include <cstdio>

#include "qlibc_proc.h"

#define QLIBC_LOCK_DIR "/run/qirasdk/lock/"

QLIBC_LOCK_ENTRY gQLIBCLockTable[29] = {
    {nullptr, QLIBC_LOCK_DIR "lock_qirainfo", 0x800, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_pw", 0x10, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_gr", 0x20, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_rc", 0x80, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_host", 0x100, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_smb", 0x40, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_exports", 0x200, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_nw", 0x400, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_apple", 0x1000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_snmp", 0x2000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_win", 0x4000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_tapebkp", 0x8000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_connect", 0x10000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_usbidmap", 0x20000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_duseruid", 0x40000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_dusergid", 0x80000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_fstab", 0x100000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_hotswap", 0x200000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_space", 0x400000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_ttys1", 0x800000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_srvmgr", 0x1000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_qiramount", 0x2000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_lunbkptask", 0x4000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_lunbkp_env", 0x8000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_pkg", 0x10000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_ftp_currlog", 0x20000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_sshd_refernce", 0x40000000, 0, 0},
    {nullptr, QLIBC_LOCK_DIR "lock_sftp_currlog", static_cast<int>(0x80000000u), 0, 0},
    {nullptr, "", 0, 0, 0},
};

int QLIBCLockCloseAll(void)
{
    int ret = 0;
    for (QLIBC_LOCK_ENTRY *p = gQLIBCLockTable; p->bit != 0; ++p) {
        p->fHeld = 0;
        if (p->pStream != nullptr) {
            if (fclose(p->pStream) != 0)
                ret = -1;
            p->pStream = nullptr;
        }
    }
    return ret;
}
