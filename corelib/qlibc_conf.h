// Platform flags: yes/no answers from "/etc.defaults/qirainfo.conf".
#ifndef QLIBC_CONF_H
#define QLIBC_CONF_H

// 1 when `szKey` is "yes" (any case) in the file, read afresh at each call;
// 0 otherwise, also for a null key.
int QLIBCConfKeyIsYes(const char *szKey);

// The flags below are read at their first call and then kept for the life
// of the process; a failed read counts as no.
int QLIBCConfIsKelvarn(void);           // "kelvarn"
int QLIBCConfSupportUart2(void);        // "supportuart2"
int QLIBCConfSupportRaid(void);         // "supportraid", through /bin/get_key_value
int QLIBCConfSupportUbifsVolume(void);  // "support_ubifs_volume", through /bin/get_key_value

#endif
