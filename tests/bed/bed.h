// The simulated appliance: a private root in which the real updater runs end
// to end, isolated from the host. See README.md in this directory.
#ifndef TESTS_BED_BED_H
#define TESTS_BED_BED_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bed {

// ---- what a stand-in does ---------------------------------------------------

// One call's outcome. A stand-in takes the outcomes of its plan one per call;
// the last one repeats. Without a plan it does its default work and exits 0.
struct Outcome {
    enum Kind {
        kRun,
        kExit,
        kSignal
    };
    Kind kind = kRun;
    int value = 0;    // exit status (kExit) or signal number (kSignal)
    std::string out;  // written on standard output first (kExit, kSignal)

    static Outcome Run() { return {}; }
    static Outcome Exit(int status, std::string out = {}) { return {kExit, status, std::move(out)}; }
    static Outcome Signal(int sig) { return {kSignal, sig, {}}; }
};

// One recorded call of a stand-in: its name (basename of the program) and its
// arguments, argv[1] onwards, byte for byte.
struct Call {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Call &) const = default;
};

// ---- what a run leaves -------------------------------------------------------

// One datagram received at /dev/log.
struct LogLine {
    int priority = -1;  // severity, LOG_EMERG..LOG_DEBUG
    int facility = -1;  // LOG_USER and the like (already shifted: LOG_USER == 8)
    std::string ident;  // the tag before ':' (program name, with "[pid]" removed)
    std::string message;
    std::string raw;  // the whole datagram
};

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

    // Messages only (no priority), in order.
    std::vector<std::string> Messages() const;
    // "priority message" lines, e.g. "3 updater.c:120 Start of the updater...".
    std::vector<std::string> PriorityMessages() const;
    // Calls of one stand-in.
    std::vector<Call> CallsOf(std::string_view name) const;
    // A short description for assertion failures.
    std::string Describe() const;
};

// ---- options ----------------------------------------------------------------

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
    // A tmpfs over /proc/sys/kernel with qira_hw_version and qira_install_flag.
    bool kernel_files = true;
    // The devices; empty: the default set (see DefaultDevices).
    std::vector<Device> devices;
};

// The default devices: two ext2 boot partitions (the second with an installed
// boot set and its checksum file, the first with the boot loader and GRUB_VER)
// and the ext4 system partition with its /etc.defaults/VERSION.
std::vector<Device> DefaultDevices(bool raid);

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
};

// ---- the appliance ----------------------------------------------------------

class Appliance {
public:
    explicit Appliance(Options options = {});
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // Host-side path of the root and of a path inside it.
    const std::string &root() const { return root_; }
    std::string Path(std::string_view inside) const;

    // Files inside the root (parents are created).
    void Write(std::string_view inside, std::string_view data, unsigned mode = 0644);
    std::string Read(std::string_view inside) const;
    bool Exists(std::string_view inside) const;  // lstat: a dangling link exists
    void Mkdir(std::string_view inside);
    void Symlink(std::string_view target, std::string_view inside);
    void Remove(std::string_view inside);  // recursive; missing is fine

    // Key=value files in /etc.defaults.
    void SetSystemVersion(const std::map<std::string, std::string> &keys);
    void SetPlatform(const std::map<std::string, std::string> &keys);  // qirainfo.conf

    // Kernel files under /proc/sys/kernel (with Options::kernel_files).
    void SetKernelFile(std::string_view name, std::string_view data);
    std::string KernelFile(std::string_view name) const;

    // Stand-ins: names are the programs' basenames ("cksum", "insmod",
    // "J30DisableNCQ.sh", "flash_erase", ...).
    void Plan(std::string_view name, std::vector<Outcome> plan);
    void RemoveStandIn(std::string_view name);  // the program is absent
    std::vector<Call> Calls() const;            // every call since construction

    // Devices: the node inside the root, and the image mounted read-write in
    // the driver's own namespace for inspection (host path; not while a run
    // is going on). Unmount before the next run.
    std::string DevicePath(std::string_view name) const { return "/dev/" + std::string(name); }
    std::string SystemDevice() const { return raid_ ? "md0" : "sda1"; }
    std::string MountDevice(std::string_view name);
    void UnmountDevice(std::string_view name);

    // Runs the updater once.
    Result Run(const RunOptions &run);
    Result Run(std::vector<std::string> args)
    {
        RunOptions r;
        r.args = std::move(args);
        return Run(r);
    }

private:
    struct Loop {
        std::string name;
        std::string image;
        int fd = -1;
        std::string mounted;  // host path while mounted by MountDevice
    };
    void InstallStandIns();
    void AddDevice(const Device &dev);
    std::vector<Call> ParseCalls() const;
    void PlaceProgram(const std::string &program);

    std::string base_;  // the tmpfs of this appliance (driver side)
    std::string root_;
    bool raid_ = false;
    bool kernel_files_ = true;
    int syslog_fd_ = -1;
    std::vector<Loop> loops_;
};

// ---- patches ----------------------------------------------------------------

// The CRC that "/usr/bin/cksum -o 3" prints (the stand-in computes the same).
uint32_t Cksum(std::string_view data);

// checksum.qira: one entry line for a regular file of these bytes; the sample
// is taken at `position` (moved into the file the way the verifier does).
std::string ChecksumEntry(std::string_view name, std::string_view data, long position = -1);
// A whole checksum file over (name, bytes) pairs, with the "# Qiracksum"
// summary line unless `summary` is false.
std::string ChecksumFile(const std::vector<std::pair<std::string, std::string>> &files, bool summary = true);

// xz-compressed tar of a tree (path -> bytes), as hda1.tgz is.
std::string XzTar(const std::map<std::string, std::string> &tree);

// A patch directory. The default is a plausible patch for the default
// appliance: VERSION (5.1, same model), zImage, rd.gz, grub_cksum.qira,
// checksum.qira over the boot files, hda1.tgz (a real xz tar), packages,
// indexdb.tgz and qirahdpack_img.tgz. The updater's own file is put in the
// directory by Appliance::Run.
class Patch {
public:
    Patch();

    Patch &Version(const std::string &key, const std::string &value);
    Patch &RemoveVersionKey(const std::string &key);
    Patch &File(const std::string &name, std::string data, unsigned mode = 0644);
    Patch &Marker(const std::string &name) { return File(name, ""); }
    Patch &Remove(const std::string &name);
    Patch &Hda1(const std::map<std::string, std::string> &tree);
    // Files listed in checksum.qira (default: the boot files the patch holds).
    Patch &Checksummed(std::vector<std::string> names);
    // checksum.qira written as given instead of generated.
    Patch &ChecksumText(std::string text);

    const std::map<std::string, std::string> &version() const { return version_; }
    std::string Get(const std::string &name) const;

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
};

// Key=value text, one "key=\"value\"" line each.
std::string KeyValueText(const std::map<std::string, std::string> &keys);

}  // namespace bed

#endif
