// Progress file, message file and update log. None of these ends the run:
// the run does not look at their results.
#ifndef UPDT_REPORT_H
#define UPDT_REPORT_H

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/qiraupdate.log"
#define UPDT_LOG_MAX_SIZE 10000

// Writes szText over the start of the file (nothing is truncated: a longer
// earlier text keeps its tail) under an exclusive flock, which it releases
// again; with fWait the lock is tried 20 more times, 337 microseconds apart.
// A symbolic link at the path is never followed; a missing file is created.
// 0 written; -1 the file cannot be opened (also a link); -2 the lock is
// busy, nothing written; -3 the write failed. Not synced to disk.
int UPDTWriteFileLocked(const char *szPath, const char *szText, int fWait);
// "<stage>:<value>:      " into the progress file, the value cut to at most
// 100, waiting for the lock; the result of UPDTWriteFileLocked.
int UPDTSetProgress(char stage, int value);
// "<key>=\"<value>\"" (cut to 1023 characters) into the message file, waiting
// for the lock; the result of UPDTWriteFileLocked. No step of the run uses it.
int UPDTSetMessage(const char *szKey, const char *szValue);
// Sets the line extramsg="<sentence>" of the message file, the sentence for
// the user of a refusal, and keeps its other lines (QLIBCFileSetKeyValue: an
// existing file is replaced whole, never written through a link); 1, or -1
// when it could not be written. The run does not look at the result.
int UPDTSetExtraMessage(const char *szSentence);
// Appends "<local time>\t<text>" and a line end to the update log, synced; a
// null text, or no memory for the line, appends nothing. Failures are
// recorded in the library's error state only.
void UPDTLogAppend(const char *szText);
// Empties the update log when it is larger than UPDT_LOG_MAX_SIZE bytes; a
// missing log is left missing. Called once, at the start of a run.
void UPDTLogRotate(void);

#endif
