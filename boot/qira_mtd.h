// The geometry of an MTD flash device.
#ifndef QIRA_MTD_H
#define QIRA_MTD_H

// Fills pBuf (cbBuf bytes, at least the 32 of the kernel's struct
// mtd_info_user) with zeros, then with what MEMGETINFO reports for the MTD
// device node szPath. 0, or -1 after a log line: a null argument, a buffer
// below 32 bytes (left untouched), a node that cannot be opened or is no MTD
// device.
int QIRAMTDGetDeviceInfo(const char *szPath, void *pBuf, unsigned int cbBuf);

#endif
