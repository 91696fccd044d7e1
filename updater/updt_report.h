// Progress file, message file and update log.
#ifndef UPDT_REPORT_H
#define UPDT_REPORT_H

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/qiraupdate.log"
#define UPDT_LOG_MAX_SIZE 10000

int UPDTWriteFileLocked(const char *szPath, const char *szText, int fWait);
int UPDTSetProgress(char stage, int value);
int UPDTSetMessage(const char *szKey, const char *szValue);
void UPDTLogAppend(const char *szText);
void UPDTLogRotate(void);

#endif
