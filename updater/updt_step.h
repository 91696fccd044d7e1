// How a step of the run ends: it lets the run go on, or it ends the run with
// a failure code and a stage letter, through the plain end or the end with
// rollback. Each step's header says which of its failures roll back; main()
// only chains the steps and hands the end of the last one to its end
// sequences, which alone decide what an end does (the rollback applies only
// when the flash block ran and the run is no group update).
//
// The failure codes are the run's exit codes; the progress file shows them
// negated in the stage of the end.
#ifndef UPDT_STEP_H
#define UPDT_STEP_H

typedef struct {
    int code;       // 0: the run goes on; else it ends with this code
    char stage;     // the stage letter of that end
    int fRollback;  // 1: the end with rollback, 0: the plain end
} UPDT_STEP_END;

// The run goes on.
inline constexpr UPDT_STEP_END UPDTGoOn(char stage)
{
    return {0, stage, 0};
}
// The plain end: back to the saved directory and the report.
inline constexpr UPDT_STEP_END UPDTStop(int code, char stage)
{
    return {code, stage, 0};
}
// The end with rollback: the boot partition's old files and the removal of
// the staged archives (when the rollback applies) and of the backup
// directory come first.
inline constexpr UPDT_STEP_END UPDTStopRollback(int code, char stage)
{
    return {code, stage, 1};
}

// Every failure code of a run, by the failure. A code serves several
// failures; the version readers and the analysis give theirs as error
// numbers, which the run takes over as they are.
enum {
    UPDT_FAIL_SAVE_DIR = 1,         // the working directory cannot be saved
    UPDT_FAIL_RETURN_DIR = 2,       // the return to the saved directory fails
    UPDT_FAIL_PATCH_DIR = 3,        // the change into the patch directory fails
    UPDT_FAIL_MOUNT_DISK = 5,       // the disk's system partition cannot be mounted
    UPDT_FAIL_SYS_VERSION = 6,      // the system's version keys are unreadable or implausible
    UPDT_FAIL_PATCH_VERSION = 7,    // the patch's VERSION is missing, unreadable or implausible
    UPDT_FAIL_SYS_UNIQUE = 8,       // the system has no readable `unique`
    UPDT_FAIL_PATCH_UNIQUE = 9,     // the patch's VERSION has no `unique`
    UPDT_FAIL_BUILD = 10,           // the build-number rule fails
    UPDT_FAIL_MODEL = 12,           // the patch is for another hardware model
    UPDT_FAIL_MAJOR_VERSION = 13,   // a major version of 1 or less
    UPDT_FAIL_BACKUP = 15,          // the backup of the boot files fails
    UPDT_FAIL_NO_ROOM = 16,         // the system partition or the volumes lack room
    UPDT_FAIL_INSTALL = 16,         // the install of the boot files fails
    UPDT_FAIL_BOOT_SCRIPT = 19,     // the patch's boot-loader script cannot be run
    UPDT_FAIL_PATCH_INFO = 19,      // a required boot file is missing, or a stat fails
    UPDT_FAIL_UPGRADE_FIRST = 20,   // the system must be upgraded step by step
    UPDT_FAIL_BOOT_PARTITION = 21,  // the boot partition cannot be locked and mounted or looked at
    UPDT_FAIL_VERIFY = 21,          // the boot files fail their verification
    UPDT_FAIL_BOOT_LOADER = 21,     // a boot-loader step fails
    UPDT_FAIL_BIOS = 21,            // the BIOS upgrade fails
    UPDT_FAIL_STAGING = 26,         // hda1.tgz can be neither moved nor decompressed
};

#endif
