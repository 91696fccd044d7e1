#include "fs_tools.h"

#include "state_judge.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace writelog {

namespace {

// A tool that runs longer than this is stuck in what it reads.
constexpr unsigned kToolSeconds = 60;

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    struct stat st;
    if (fstat(fd, &st) == 0)
        bytes.resize(static_cast<size_t>(st.st_size));

    size_t cb = 0;
    char tail[65536];
    for (;;) {
        // The size that fstat gave is read in place; what a file holds
        // beyond it is appended.
        const bool fInPlace = cb < bytes.size();
        ssize_t n = fInPlace ? read(fd, bytes.data() + cb, bytes.size() - cb) : read(fd, tail, sizeof tail);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!fInPlace)
            bytes.append(tail, static_cast<size_t>(n));
        cb += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(cb);
    return bytes;
}

namespace {

bool ReadBytes(const std::string &path, uint64_t off, uint8_t *p, size_t cb)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = pread(fd, p, cb, static_cast<off_t>(off));
    close(fd);
    return n == static_cast<ssize_t>(cb);
}

std::string BaseName(const std::string &path)
{
    size_t i = path.rfind('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

// A tool's path, looked up in PATH once.
std::string ToolPath(const std::string &name)
{
    static std::map<std::string, std::string> paths;
    if (name.find('/') != std::string::npos)
        return name;
    auto it = paths.find(name);
    if (it != paths.end())
        return it->second;
    std::string found = name;
    const char *szPath = getenv("PATH");
    std::istringstream dirs(szPath != nullptr ? szPath : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            found = dir + "/" + name;
            break;
        }
    }
    paths[name] = found;
    return found;
}

// The child of RunTool: its standard files, its limits, the tool.
[[noreturn]] void ExecTool(const char *szProgram, char *const *argv, char *const *envp, int fdOut,
                           const struct rlimit *pLimit)
{
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull < 0)
        _exit(127);
    dup2(fdNull, 0);
    dup2(fdOut >= 0 ? fdOut : fdNull, 1);
    dup2(fdNull, 2);
    // Past the limit a write fails and the tool goes on with its next
    // command; the alarm ends a tool caught in a loop.
    setrlimit(RLIMIT_FSIZE, pLimit);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
    alarm(kToolSeconds);
    execve(szProgram, argv, envp);
    _exit(127);
}

// The tools' environment: this process's, with the two settings of
// RunTool.
std::vector<std::string> &ToolEnvironment()
{
    static std::vector<std::string> env = [] {
        std::vector<std::string> vars;
        for (char **p = environ; *p != nullptr; p++) {
            if (strncmp(*p, "MTOOLS_SKIP_CHECK=", 18) != 0 && strncmp(*p, "DEBUGFS_PAGER=", 14) != 0)
                vars.emplace_back(*p);
        }
        vars.emplace_back("MTOOLS_SKIP_CHECK=1");
        vars.emplace_back("DEBUGFS_PAGER=__none__");
        return vars;
    }();
    return env;
}

}  // namespace

const char *FsKindName(FsKind kind)
{
    switch (kind) {
    case FsKind::kExt: return "ext";
    case FsKind::kVfat: return "vfat";
    case FsKind::kUnknown: break;
    }
    return "unknown";
}

FsKind DetectFs(const std::string &path)
{
    uint8_t boot[512];
    uint8_t super[1024];
    if (ReadBytes(path, 1024, super, sizeof super) && super[56] == 0x53 && super[57] == 0xEF)
        return FsKind::kExt;
    if (ReadBytes(path, 0, boot, sizeof boot) && boot[510] == 0x55 && boot[511] == 0xAA &&
        (memcmp(boot + 54, "FAT", 3) == 0 || memcmp(boot + 82, "FAT", 3) == 0))
        return FsKind::kVfat;
    return FsKind::kUnknown;
}

bool ExtNeedsRecovery(const std::string &path)
{
    uint8_t super[1024];
    // s_feature_incompat at 0x60, EXT3_FEATURE_INCOMPAT_RECOVER.
    return ReadBytes(path, 1024, super, sizeof super) && (super[0x60] & 0x04) != 0;
}

int RunTool(const std::vector<std::string> &argv, std::string *pOut, uint64_t cbFileLimit)
{
    // Everything the child needs is made before it starts: a vfork child
    // shares this process's memory and only makes system calls. (A fork
    // would write-protect this process's large buffers at each tool, and
    // every page written afterwards would fault.)
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &var : ToolEnvironment())
        envp.push_back(var.data());
    envp.push_back(nullptr);
    const std::string program = ToolPath(argv[0]);
    const struct rlimit limit = {static_cast<rlim_t>(cbFileLimit), static_cast<rlim_t>(cbFileLimit)};
    int fds[2] = {-1, -1};
    if (pOut != nullptr && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = vfork();
    if (pid == 0)
        ExecTool(program.c_str(), args.data(), envp.data(), fds[1], &limit);
    if (fds[1] >= 0)
        close(fds[1]);
    if (pid < 0) {
        if (fds[0] >= 0)
            close(fds[0]);
        return -1;
    }
    if (pOut != nullptr) {
        pOut->clear();
        char buf[65536];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pOut->append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ImageReader::ClearScratch(size_t cFiles)
{
    for (size_t i = 0; i < cFiles; i++)
        unlink((scratchDir_ + "/" + std::to_string(i)).c_str());
}

bool ImageReader::Read(FsKind kind, const std::string &image, const std::vector<std::string> &paths,
                       const std::vector<std::string> &dirs, uint64_t cbLimit,
                       std::vector<std::optional<std::string>> &found, std::vector<std::string> &temps)
{
    found.assign(paths.size(), std::nullopt);
    temps.clear();
    switch (kind) {
    case FsKind::kExt: return ReadExt(image, paths, dirs, cbLimit, found, temps);
    case FsKind::kVfat: return ReadVfat(image, paths, dirs, cbLimit, found, temps);
    case FsKind::kUnknown: break;
    }
    return false;
}

bool ImageReader::ReadExt(const std::string &image, const std::vector<std::string> &paths,
                          const std::vector<std::string> &dirs, uint64_t cbLimit,
                          std::vector<std::optional<std::string>> &found, std::vector<std::string> &temps)
{
    // One debugfs for the state, in its catastrophic mode (no bitmaps): each
    // file dumped to a numbered file, then each directory listed in its
    // parseable form ("/inode/mode/uid/gid/name/size/").
    ClearScratch(paths.size());
    const std::string cmdPath = scratchDir_ + "/cmd";
    {
        std::ofstream cmd(cmdPath, std::ios::trunc);
        for (size_t i = 0; i < paths.size(); i++)
            cmd << "dump -p \"/" << paths[i] << "\" \"" << scratchDir_ << "/" << i << "\"\n";
        for (const std::string &dir : dirs)
            cmd << "ls -p \"/" << dir << "\"\n";
    }
    std::string listing;
    if (RunTool({"debugfs", "-c", "-f", cmdPath, image}, &listing, cbLimit) < 0)
        return false;
    for (size_t i = 0; i < paths.size(); i++)
        found[i] = ReadWholeFile(scratchDir_ + "/" + std::to_string(i));
    std::istringstream list(listing);
    std::string line;
    std::string dir;
    while (std::getline(list, line)) {
        if (line.rfind("debugfs: ls -p \"/", 0) == 0) {
            dir = line.substr(17);
            if (!dir.empty() && dir.back() == '"')
                dir.pop_back();
            continue;
        }
        // "/12/100644/0/0/.zImage.new/3/": the name follows the fifth slash.
        if (line.empty() || line[0] != '/')
            continue;
        size_t from = 0;
        for (int field = 0; field < 4 && from != std::string::npos; field++)
            from = line.find('/', from + 1);
        if (from == std::string::npos)
            continue;
        size_t to = line.find('/', from + 1);
        std::string name = line.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
        if (IsTempName(name))
            temps.push_back(dir.empty() ? name : dir + "/" + name);
    }
    return true;
}

bool ImageReader::ReadVfat(const std::string &image, const std::vector<std::string> &paths,
                           const std::vector<std::string> &dirs, uint64_t cbLimit,
                           std::vector<std::optional<std::string>> &found, std::vector<std::string> &temps)
{
    // One mcopy for the files of the set (their base names differ), into
    // the scratch directory; a name it cannot find is not copied.
    const std::string outDir = scratchDir_ + "/vfat";
    RunTool({"rm", "-rf", outDir});
    if (mkdir(outDir.c_str(), 0700) != 0)
        return false;
    std::vector<std::string> argv = {"mcopy", "-n", "-o", "-i", image};
    for (const std::string &path : paths)
        argv.push_back("::" + path);
    argv.push_back(outDir + "/");
    RunTool(argv, nullptr, cbLimit);
    for (size_t i = 0; i < paths.size(); i++)
        found[i] = ReadWholeFile(outDir + "/" + BaseName(paths[i]));
    // Every name of the file system, one path a line ("::/EFI/boot/x").
    std::string listing;
    RunTool({"mdir", "-/", "-b", "-a", "-i", image, "::"}, &listing);
    std::istringstream list(listing);
    std::string line;
    while (std::getline(list, line)) {
        if (line.rfind("::/", 0) != 0 || line.back() == '/')
            continue;
        std::string path = line.substr(3);
        std::string dir = path.rfind('/') == std::string::npos ? "" : path.substr(0, path.rfind('/'));
        for (const std::string &want : dirs) {
            if (dir == want && IsTempName(BaseName(path)))
                temps.push_back(path);
        }
    }
    return true;
}

FsckOutcome Fsck(FsKind kind, const std::string &path)
{
    if (kind == FsKind::kExt) {
        // 0: no errors; 1 and 2: errors corrected; 4 and up: left.
        const int status = RunTool({"e2fsck", "-p", path});
        return status == 0 ? FsckOutcome::kClean : status < 4 ? FsckOutcome::kRepaired : FsckOutcome::kUnrepaired;
    }
    if (kind == FsKind::kVfat) {
        if (RunTool({"fsck.fat", "-a", path}) == 0)
            return FsckOutcome::kClean;
        return RunTool({"fsck.fat", "-n", path}) == 0 ? FsckOutcome::kRepaired : FsckOutcome::kUnrepaired;
    }
    return FsckOutcome::kUnrepaired;
}

bool ReplayJournal(const std::string &path)
{
    return RunTool({"e2fsck", "-p", "-E", "journal_only", path}) < 4;
}

}  // namespace writelog
