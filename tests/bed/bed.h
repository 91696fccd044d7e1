// The simulated appliance: a private root in which the real updater runs end
// to end, isolated from the host (README.md in this directory tells how). This
// header is the bed's whole interface; a test reads like this:
//
//   bed::Appliance app;                                // or app(bed::Options{.raid = true})
//   app.Record("mount");                               // in front of the root's own mount
//   app.Plan("mount", {bed::Outcome::Exit(32)});       // what its next calls do
//   bed::Patch().Marker("noflashupdate").Build(app);   // in /volume1/upd@te
//   bed::Result r = app.Run({"-s"});                   // as /volume1/upd@te/updater -s
//   EXPECT_EQ(r.status, 0) << r.Describe();
//   EXPECT_EQ(r.Log(), (std::vector<std::string>{"Start of the updater...", ...}));
//   EXPECT_EQ(r.ArgsOf("mount"), (ArgList{{"/dev/sda1", "/tmpRoot"}}));
//   EXPECT_EQ(app.UpdateLog(), (std::vector<std::string>{"Start of the update...", ...}));
//
// To extend it: a new kind of appliance is a new field of Options whose
// default keeps today's appliance; a new program of the appliance is a
// stand-in (StandIn, or an entry of the default set in bed.cpp), planned and
// observed by its name; files the updater leaves are read with Read, the
// readers below, or on a device image with ReadOnDevice.
#ifndef TESTS_BED_BED_H
#define TESTS_BED_BED_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "log_text.h"
#include "recorder.h"

namespace bed {

using Keys = std::map<std::string, std::string>;
using ArgList = std::vector<std::vector<std::string>>;

// ---- stand-ins ----------------------------------------------------------------

// What one call of a stand-in does: Outcome::Run() (its default work),
// Exit(status, output), Signal(sig) or SignalWithShell(sig) (killed together
// with the shell that system() started for it). A plan is one outcome per
// call, counted from when it is set; the last repeats.
using recorder::Outcome;
// A recorded call: the program's basename and its arguments (argv[1]
// onwards), byte for byte.
using recorder::Call;

// ---- what a run leaves -----------------------------------------------------

// One datagram received at /dev/log.
struct LogLine {
    int priority = -1;  // severity, LOG_EMERG..LOG_DEBUG
    int facility = -1;  // LOG_USER and the like (already shifted: LOG_USER == 8)
    std::string ident;  // the tag before ':' (program name, with "[pid]" removed)
    std::string message;
    std::string raw;  // the whole datagram
};

// How Result::Log writes the system log: `priority` puts the severity and a
// blank first ("3 ..."), `source` writes the updater's head "updater.c:N "
// (else it is taken off), `lines` writes the other source lines N too
// ("UPDTExecute(N): ...", "boot/boot_lock(N)"). The unit tests' private tree
// compares its log in the same forms.
using logtext::LogForm;

struct Result {
    bool exited = false;  // ended with exit(); else killed by `signal`
    int status = -1;      // exit status as the caller sees it (0..255)
    int signal = 0;
    bool timed_out = false;  // killed by the bed after RunOptions::timeout_s
    std::string out, err;    // standard output and standard error
    std::vector<LogLine> syslog;
    // Every value written to /tmp/update.progress, in order, as "A:0", "P:-21".
    // Filled when the run used the progress FIFO (the default).
    std::vector<std::string> progress;
    // The bytes of /tmp/update.progress after the run (see RunOptions::progress).
    std::string progress_file;
    // Mount points inside the root that were still mounted when the updater
    // ended (paths as seen inside the root, in mount order).
    std::vector<std::string> mounts_left;
    // Stand-in calls made during this run, in order.
    std::vector<Call> calls;
    double seconds = 0;

    // The system log as tests compare it, one text per line, in order: the
    // head "updater.c:<line> " (or "updater_reboot.c:<line> ") taken off or
    // written with N, other source lines as they are or written N (see
    // LogForm), and the C library's error text after "fail to analyze, error =
    // <code>, " (it depends on the library's last call) written "<errno>".
    std::vector<std::string> Log(LogForm form = {}) const;
    // The messages as received, in order.
    std::vector<std::string> Messages() const;
    // Calls of one stand-in, and their arguments alone.
    std::vector<Call> CallsOf(std::string_view name) const;
    ArgList ArgsOf(std::string_view name) const;
    // Everything, for assertion failures.
    std::string Describe() const;
};

// ---- options ------------------------------------------------------------------

// A block device of the appliance: a node "/dev/<name>" over a loop device
// over an image of the test's own.
struct Device {
    std::string name;             // "qiraboot1", "qiraboot2", "sda1", "md0"
    std::string fstype = "ext2";  // ext2, ext3 or ext4 ("" leaves the image unformatted)
    unsigned size_mb = 16;
    std::map<std::string, std::string> files;  // initial content: path -> bytes
};

struct Options {
    // System partition "/dev/md0" (and supportraid=yes) instead of "/dev/sda1".
    bool raid = false;
    // No "/initrd": the run is a network install.
    bool net_install = false;
    // A tmpfs over /proc/sys/kernel with qira_hw_version ("QN300-j1\n") and
    // qira_install_flag ("0").
    bool kernel_files = true;
    // The devices; empty: the default set (see DefaultDevices).
    std::vector<Device> devices;
};

// The default devices: two ext2 boot partitions (the second, 16 MB, with an
// installed boot set and its checksum file; the first, 8 MB, with the boot
// loader and GRUB_VER) and the 32 MB ext4 system partition (sda1, or md0 with
// `raid`) with etc.defaults/VERSION (DefaultSystemVersion) and
// etc.defaults/qirainfo.conf.
std::vector<Device> DefaultDevices(bool raid);

// The running system's /etc.defaults/VERSION: 5.0, build phase 0, build 7000.
Keys DefaultSystemVersion();
// /etc.defaults/qirainfo.conf: unique=qira_x86_qn300, every support flag
// "no" but supportraid per `raid`.
Keys DefaultPlatform(bool raid);
// The appliance's kernel files under /proc/sys/kernel (Options::kernel_files):
// qira_hw_version "QN300-j1\n", qira_install_flag "0" (lowered).
std::map<std::string, std::string> DefaultKernelFiles();
// A copy of `keys` with one key set, or taken out.
Keys With(Keys keys, const std::string &key, const std::string &value);
Keys Without(Keys keys, const std::string &key);

struct RunOptions {
    std::vector<std::string> args;  // argv[1] onwards
    std::string argv0 = "/volume1/upd@te/updater";
    // Where the updater's file is placed and executed from (inside the root);
    // empty: argv0 when it holds a '/', else "/volume1/upd@te/updater".
    std::string program;
    // False: `program` is one of the root's own (native) programs and is run
    // as it is, without the emulator (tests of the bed itself run the root's
    // shell this way).
    bool place_updater = true;
    // A test program of tests/driver (its target name, "reboot_driver") to
    // place at `program` instead of the updater: built for the same
    // architecture and started the same way, under the emulator where one is
    // needed. Empty: the updater.
    std::string test_program;
    std::string cwd = "/";  // the directory the updater starts in
    // kFifo: a FIFO at /tmp/update.progress, read during the run, gives
    //   Result::progress; afterwards it is replaced by a regular file holding
    //   what a regular file would hold (each value written over its start).
    // kFile: /tmp/update.progress is left as it is (a FIFO from an earlier run
    //   is removed); Result::progress_file is what the updater left there.
    // kAsIs: nothing is done to /tmp/update.progress at all (a planted
    //   symlink stays); progress_file is read only from a regular file.
    enum Progress {
        kFifo,
        kFile,
        kAsIs
    };
    Progress progress = kFifo;
    int timeout_s = 60;
    // Called every few milliseconds while the run goes on (a reader of the
    // progress file, say); nothing when empty.
    std::function<void()> watch;
};

// ---- the appliance ------------------------------------------------------------

// Moves the driver (this process) into its private mount and IPC namespace,
// with a tmpfs on /tmp, once; the first Appliance does it otherwise. A test
// that changes what the driver sees of the host (a mount over its /usr)
// enters it first: the host never sees the change.
void EnterDriverNamespace();

// The root holds: /initrd (unless Options::net_install), /etc.defaults/VERSION
// and /etc.defaults/qirainfo.conf (DefaultSystemVersion, DefaultPlatform),
// /volume1/upd@te (empty), /tmpRoot, /var/packages, the devices' nodes in
// /dev with null, zero, full, random, urandom and the system log socket
// "log", and the default stand-ins:
//   get_key_value (/usr/bin; prints a key of a key=value file), cksum
//   (/usr/bin; "-o 3 FILE" prints "CRC SIZE FILE" as Cksum computes),
//   sfdisk (/usr/sbin; the table line of a partition, from /etc/sfdisk.table
//   when it exists), insmod, rmmod, poweroff, reboot, halt, shutdown
//   (/usr/sbin), J30DisableNCQ.sh (/usr/qira/etc/rc.d), flash_erase,
//   nandwrite, nanddump (/usr/qira/bin; on a regular file standing for an
//   MTD device: the erase fills it with 0xFF, the write copies a file over
//   its start, the dump copies its first -l bytes); those without work of
//   their own do nothing and exit 0. No run reaches the host's power
//   management.
// /usr and /etc are overlays over the host's: the rest of the host's programs
// are there, and can be recorded, but for the helpers of mount, umount and
// fsck ("mount.<type>" and the like), which no appliance has.
class Appliance {
public:
    explicit Appliance(Options options = {});
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // Host-side path of the root and of a path inside it.
    const std::string &root() const { return root_; }
    std::string Path(std::string_view inside) const;

    // Files inside the root. Write makes the parents and replaces a link or
    // a FIFO instead of writing through it; Read gives "" for a missing
    // file; Exists does not follow a link; Remove is recursive and a missing
    // path is fine.
    void Write(std::string_view inside, std::string_view data, unsigned mode = 0644);
    std::string Read(std::string_view inside) const;
    bool Exists(std::string_view inside) const;
    void Mkdir(std::string_view inside);
    void Symlink(std::string_view target, std::string_view inside);
    void Remove(std::string_view inside);

    // The running system's key=value files in /etc.defaults.
    void SetSystemVersion(const Keys &keys);  // VERSION
    void SetPlatform(const Keys &keys);       // qirainfo.conf

    // What the updater leaves for people: the texts of
    // /var/log/qiraupdate.log without their time stamps (see
    // UpdateLogTexts; none when there is no file), and the bytes of
    // /tmp/update.message ("" when there is none).
    std::vector<std::string> UpdateLog() const;
    std::string MessageFile() const;

    // Kernel files under /proc/sys/kernel (with Options::kernel_files).
    void SetKernelFile(std::string_view name, std::string_view data);
    std::string KernelFile(std::string_view name) const;
    // Takes a kernel file away (a missing one is fine).
    void RemoveKernelFile(std::string_view name);

    // Stand-ins, by the basename of their program. StandIn puts a new one at
    // `inside` whose default work is the program `work` (its bytes; none:
    // exit 0). Record puts one in front of the root's own program NAME
    // (/usr/bin or /usr/sbin), which stays its default work. Plan sets the
    // outcomes of its next calls (empty: the default work again).
    // RemoveStandIn makes the program absent, also where the host has one.
    // Calls lists every call since construction.
    void StandIn(std::string_view inside, std::string_view work = {});
    void Record(std::string_view name);
    void Plan(std::string_view name, const std::vector<Outcome> &plan);
    void RemoveStandIn(std::string_view name);
    std::vector<Call> Calls() const;

    // Devices: the node inside the root, and the image mounted read-write in
    // the driver's own namespace (host path; not while a run is going on).
    // MountDevice leaves it mounted until UnmountDevice, which must come
    // before the next run.
    std::string DevicePath(std::string_view name) const { return "/dev/" + std::string(name); }
    std::string SystemDevice() const { return raid_ ? "md0" : "sda1"; }
    std::string MountDevice(std::string_view name);
    void UnmountDevice(std::string_view name);
    // Files on a device's image, `path` relative to its top: `work` gets the
    // host directory of the mounted image; the image is unmounted afterwards
    // unless MountDevice had mounted it. Read gives "" for a missing file;
    // Remove is recursive.
    void WithDevice(std::string_view name, const std::function<void(const std::string &dir)> &work);
    std::string ReadOnDevice(std::string_view name, std::string_view path);
    void WriteOnDevice(std::string_view name, std::string_view path, std::string_view data, unsigned mode = 0644);
    void RemoveOnDevice(std::string_view name, std::string_view path);
    // Every file on a device's image: path relative to its top -> bytes
    // (a symbolic link as "-> " and its target, a directory not listed;
    // lost+found left out).
    std::map<std::string, std::string> FilesOnDevice(std::string_view name);
    // The system installed on the disk (the system device): its
    // etc.defaults/VERSION and, unless `unique` is empty, an
    // etc.defaults/qirainfo.conf with that model identity; without one the
    // updater cannot read the disk's system.
    void SetDiskSystem(const Keys &version, const std::string &unique);

    // The boot lock of the runs: the value of its semaphore (1 free, 0 held)
    // and the number of processes waiting to take it; -1 for both while no
    // run has made the semaphore. It lives in the driver's IPC namespace,
    // which every run of this test process shares.
    int BootLockValue() const;
    int BootLockWaiting() const;

    // What a run left behind that every run must let go, one text each: a
    // run that did not end by itself, mounts inside the root, the boot lock
    // held (a lock never made is free), the install flag raised. None when
    // it left nothing:
    //   EXPECT_EQ(app.Leftovers(r), std::vector<std::string>{}) << r.Describe();
    std::vector<std::string> Leftovers(const Result &r) const;

    // Runs the updater once, each run in a PID and mount namespace of its own.
    // A run of the updater itself that calls poweroff, reboot, halt or
    // shutdown fails: Run throws std::runtime_error with its description.
    Result Run(const RunOptions &run);
    Result Run(std::vector<std::string> args)
    {
        RunOptions r;
        r.args = std::move(args);
        return Run(r);
    }
    // Two updaters at once: `first` starts, and `second` is started as soon
    // as `start_second` answers true; the bed fails when it never does. It is
    // asked every few milliseconds for as long as the first runs (later
    // answers are not looked at), so it can watch the run. They share the
    // root, the devices, the boot lock, the system log and the progress file
    // (the second runs with RunOptions::kAsIs): the first's Result holds what
    // both logged and wrote until the first ended, the second's what came
    // after, besides its own status, output, calls and mounts left.
    std::pair<Result, Result> RunTogether(const RunOptions &first, RunOptions second,
                                          const std::function<bool()> &start_second);

private:
    struct Loop {
        std::string name;
        std::string image;
        int fd = -1;
        std::string mounted;  // host path while mounted in the driver
    };
    // The steps of a run (bed.cpp).
    struct Prepared;
    struct Started;
    // `alongside`: another run is going on, whose system log stays.
    Prepared PrepareRoot(const RunOptions &run, bool alongside = false);
    Started StartRun(const RunOptions &run, const Prepared &prepared);
    // `tick`, when given, is called every few milliseconds while the run goes on.
    Result CollectOutcome(const RunOptions &run, Prepared &prepared, Started &started,
                          const std::function<void()> &tick = nullptr);

    void InstallStandIns();
    void AddDevice(const Device &dev);
    Loop &FindLoop(std::string_view name);

    std::string base_;  // the tmpfs of this appliance (driver side)
    std::string root_;
    bool raid_ = false;
    bool kernel_files_ = true;
    int syslog_fd_ = -1;
    std::vector<Loop> loops_;
    recorder::Recorder recorder_;
    std::map<std::string, std::string, std::less<>> stand_ins_;  // name -> path inside
};

// A tmpfs that the driver mounts on a path of the root (made when missing)
// before a run, under a source name of the test's choice (the device that
// the mount table lists); runs see it mounted from their start. Unmounted
// when it goes.
class TmpfsMount {
public:
    TmpfsMount(Appliance &app, const std::string &inside, const std::string &source, const std::string &options,
               unsigned long flags = 0);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

private:
    std::string path_;
};

// ---- files the updater reads and writes -------------------------------------

// Key=value text, one "key=\"value\"" line each.
std::string KeyValueText(const Keys &keys);

// The texts of update-log bytes, one per line: each line is
// "%Y/%m/%d %H:%M:%S", a tab and the text; a line of another form is given
// as "BAD LINE: " and the line.
std::vector<std::string> UpdateLogTexts(std::string_view log);

// The CRC that "/usr/bin/cksum -o 3" prints (the stand-in computes the same).
uint32_t Cksum(std::string_view data);

// checksum.qira: one entry line for a regular file of these bytes; the sample
// is taken at `position` (moved into the file the way the verifier does).
std::string ChecksumEntry(std::string_view name, std::string_view data, long position = -1);
// A whole checksum file over (name, bytes) pairs, with the "# Qiracksum"
// summary line unless `summary` is false.
std::string ChecksumFile(const std::vector<std::pair<std::string, std::string>> &files, bool summary = true);

// COUNT pseudo-random bytes of SEED (each draw of mt19937 gives four, low
// byte first): the same bytes for the same seed on every machine, and files
// of other seeds never share a block.
std::string RandomBytes(size_t count, unsigned seed);

// xz-compressed tar of a tree (path -> bytes), as hda1.tgz is: the same bytes
// for the same tree, each tree archived once per process.
std::string XzTar(const std::map<std::string, std::string> &tree);

// ---- patches ------------------------------------------------------------------

// A patch directory. The default is a plausible patch for the default
// appliance: VERSION (5.1 build 7100, the same model, extractsize 2048,
// packageextractsize 512, indexdbextractsize and qirahdpackimgextractsize
// 256), zImage, rd.gz, grub_cksum.qira, checksum.qira over the boot files,
// hda1.tgz (a real xz tar), packages, indexdb.tgz and qirahdpack_img.tgz, and
// the BIOS flash tool's files: platform.ini, bios.ROM, the four module builds
// (kBiosModules, each with bytes of its own) and the tool H2OFFT-Lx64, a
// stand-in that exits 0 unless a test plans otherwise (Appliance::Plan by its
// name; File or Remove of that name replace or drop it). No boot loader: a
// test adds QiraBootLoader.efi and GRUB_VER itself. The updater's own file is
// put in the directory by Appliance::Run.
class Patch {
public:
    Patch();

    Patch &Version(const std::string &key, const std::string &value);
    Patch &RemoveVersionKey(const std::string &key);
    Patch &File(const std::string &name, std::string data, unsigned mode = 0644);
    Patch &Marker(const std::string &name) { return File(name, ""); }
    // Removing VERSION drops every version key; removing checksum.qira
    // leaves the patch without one.
    Patch &Remove(const std::string &name);
    Patch &Hda1(const std::map<std::string, std::string> &tree);
    // Files listed in checksum.qira (default: the boot files and the boot
    // loader the patch holds).
    Patch &Checksummed(std::vector<std::string> names);
    // checksum.qira written as given instead of generated.
    Patch &ChecksumText(std::string text);

    const std::map<std::string, std::string> &version() const { return version_; }
    std::string Get(const std::string &name) const;

    // The patch's files as Build writes them, name -> (bytes, mode): VERSION
    // from the keys and checksum.qira as generated or given; without the
    // stand-ins, which are StandIns().
    std::map<std::string, std::pair<std::string, unsigned>> Files() const;
    const std::vector<std::string> &StandIns() const { return stand_ins_; }

    // Writes the patch into `dir` inside the appliance's root.
    void Build(Appliance &app, const std::string &dir = "/volume1/upd@te") const;

private:
    std::map<std::string, std::string> version_;
    std::vector<std::string> version_order_;
    std::map<std::string, std::pair<std::string, unsigned>> files_;
    std::vector<std::string> checksummed_;
    bool checksummed_set_ = false;
    std::string checksum_text_;
    bool checksum_text_set_ = false;
    std::vector<std::string> stand_ins_;  // names of stand-ins put in the directory
};

// The BIOS flash tool's name and its kernel modules as the default patch
// carries them: the plain builds, then the builds for "3.2.40" releases.
inline const char kBiosTool[] = "H2OFFT-Lx64";
inline const std::vector<std::string> kBiosModules = {"isfl_drv_x64.ko", "lfdd_drv.ko", "isfl_drv_x64_3_2_40.ko",
                                                      "lfdd_drv_3_2_40.ko"};

}  // namespace bed

#endif
