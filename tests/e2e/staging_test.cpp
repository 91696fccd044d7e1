// Stage C end to end in the simulated appliance, with the real xz, mv and
// cp: hda1.tgz decompressed or moved with its progress, the other archives,
// the failures that end the run with code 26, the copy of the system patch
// files onto the system partition, and the volume markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bed.h"
#include "system_patch_files.h"

namespace staging_test {

using namespace bed;

namespace {

using Lines_t = std::vector<std::string>;

// The patch directory that Build fills by default and that a run without -v uses; the reads below
// look for the patch's files there.
const char kPatchDir[] = "/volume1/upd@te";
// The copy folder while the system partition is mounted at /tmpRoot; on the device itself it is
// .qira/patch.
const char kCopyDir[] = "/tmpRoot/.qira/patch";

// A patch that holds every system patch file, each with bytes of its own (the
// default patch has no boot loader, and its BIOS tool is a stand-in; "updater"
// is put there by the run).
Patch FullPatch()
{
    Patch p;
    // Each of the eight names gets content naming it, so a copy can be matched to its source and a
    // mixed-up pair shows in a comparison.
    for (const char *name : {"bios.ROM", "platform.ini", "H2OFFT-Lx64", "isfl_drv_x64.ko", "lfdd_drv.ko",
                             "isfl_drv_x64_3_2_40.ko", "lfdd_drv_3_2_40.ko", "QiraBootLoader.efi"})
        p.File(name, "content of " + std::string(name) + "\n");
    return p;
}

// The lines of stage C: after the flash block, up to the end of the
// post-actions or the failure line.
Lines_t StageC(const Result &r)
{
    // The system log's plain messages, without priority or source prefix, the form in which this
    // file's expected lines are written.
    Lines_t all = r.Log({.lines = true}), out;
    // Stage C starts after whichever end of the flash block comes first, the skip line or the
    // finish line; without either the result is a single line that no expectation holds, so the
    // comparison fails with it in view.
    auto from = std::find_if(all.begin(), all.end(), [](const std::string &l) {
        return l == "==== Skip flash update ====" || l == "==== Finish flash update ====";
    });
    if (from == all.end())
        return {"no end of the flash block"};
    for (auto it = from + 1; it != all.end(); ++it) {
        // rfind with position 0 is a prefix test; neither the post-action end nor a failure line
        // is kept.
        if (*it == "==== Finish updater post-action ====" || it->rfind("Failed to accomplish the update!", 0) == 0)
            break;
        out.push_back(*it);
    }
    return out;
}

// The values written by the polls of a decompression: those between the
// first C:0 and C:70 (or the failure's C value).
Lines_t Polls(const Result &r)
{
    // No C:0 means no stage C and so no polls.
    auto first = std::find(r.progress.begin(), r.progress.end(), "C:0");
    if (first == r.progress.end())
        return {};
    // The polls end at C:70 or at the first negative C value of a failure; without either they run
    // to the end of the trail.
    auto end = std::find_if(first + 1, r.progress.end(),
                            [](const std::string &p) { return p == "C:70" || p.rfind("C:-", 0) == 0; });
    return Lines_t(first + 1, end);
}

// The trail with the polls of a decompression taken out.
Lines_t WithoutPolls(const Result &r)
{
    // Erases exactly the entries that Polls returns, right after the first C:0; unlike a removal
    // of repeated C:0 this also takes out polls whose values rise.
    Lines_t polls = Polls(r), trail = r.progress;
    auto first = std::find(trail.begin(), trail.end(), "C:0");
    if (first != trail.end())
        trail.erase(first + 1, first + 1 + long(polls.size()));
    return trail;
}

int PollValue(const std::string &p)
{
    // The number after "C:", or -1 for any other entry; atoi gives 0 where no digits follow.
    return p.rfind("C:", 0) == 0 ? atoi(p.c_str() + 2) : -1;
}

// What xz -dc makes of a file (host path).
std::string XzCat(const std::string &path)
{
    std::string out;
    // The path goes to the shell in single quotes; a popen failure gives an empty string, and
    // since pclose's status is not looked at, a failing xz gives what it wrote before it stopped.
    FILE *p = popen(("xz -dc '" + path + "'").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Whether a file exists on a device's image.
bool ExistsOnDevice(Appliance &app, const std::string &device, const std::string &path)
{
    bool found = false;
    // WithDevice calls the lambda with a directory holding the device's files; lstat there counts
    // a symlink as present even when its target is missing.
    app.WithDevice(device, [&](const std::string &dir) {
        struct stat st;
        found = lstat((dir + "/" + path).c_str(), &st) == 0;
    });
    return found;
}

// Free space in KB of the file system at a path of the root, as statfs gives it.
unsigned long long FreeKB(const Appliance &app, const std::string &inside)
{
    struct statfs fs;
    if (statfs(app.Path(inside).c_str(), &fs) != 0)
        return 0;
    // Free blocks for unprivileged use times the block size, shifted by 10 into KB: a 12 MB tmpfs
    // gives 12288 and a 64 KB one 64, the values the free-space test asserts; a failed statfs
    // gives 0, which that assertion would catch.
    return (static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize)) >> 10;
}

// The four extract sizes of a patch, in KB.
Patch &Sizes(Patch &p, long extract, long package, long indexdb, long hdpack)
{
    // Sets the four extract-size keys among the patch's version keys and returns the same patch,
    // so a further Marker or Build can be chained.
    return p.Version("extractsize", std::to_string(extract))
        .Version("packageextractsize", std::to_string(package))
        .Version("indexdbextractsize", std::to_string(indexdb))
        .Version("qirahdpackimgextractsize", std::to_string(hdpack));
}

// Every name staging can leave in the upgrade directory, including the .part file that xz writes
// into; the failure test expects none of them after the run.
const std::vector<std::string> kStaged = {"QiraUpgrade.tar",        "QiraUpgrade.tar.part",
                                          "QiraUpgrade.tar.gz",     "QiraUpgradePackages",
                                          "QiraUpgradeIndexdb.tgz", "QiraUpgradeQirahdpackImg.tgz"};

// What an earlier run left under every staged name; packages as a directory.
void PlantStaleArchives(Appliance &app, const std::string &dir)
{
    // Plain files under every staged name but QiraUpgradePackages, which becomes a directory
    // holding one file: a move into an existing directory would nest the new packages inside it.
    for (const std::string &name : kStaged)
        if (name != "QiraUpgradePackages")
            app.Write(dir + "/" + name, "stale " + name + "\n");
    app.Write(dir + "/QiraUpgradePackages/stale.pkg", "stale package\n");
}

enum class Hda1 {
    kDecompressed,
    kMoved,
    kAbsent,  // the patch has none
};

// hda1.tgz staged as expected from `patch` into `dir`, and the other three
// archives moved beside it.
void ExpectStaged(Appliance &app, const Patch &patch, const std::string &dir, Hda1 how)
{
    const std::string hda1 = std::string(kPatchDir) + "/hda1.tgz";
    switch (how) {
    case Hda1::kDecompressed:
        // After a decompression hda1.tgz stays, QiraUpgrade.tar equals what xz -dc makes of it,
        // and no .gz copy exists.
        EXPECT_EQ(app.Read(hda1), patch.Get("hda1.tgz")) << "the source stays after a decompression";
        EXPECT_EQ(app.Read(dir + "/QiraUpgrade.tar"), XzCat(app.Path(hda1)));
        EXPECT_FALSE(app.Exists(dir + "/QiraUpgrade.tar.gz"));
        break;
    case Hda1::kMoved:
        // After a move hda1.tgz is gone and QiraUpgrade.tar.gz holds its bytes unchanged.
        EXPECT_FALSE(app.Exists(hda1));
        EXPECT_EQ(app.Read(dir + "/QiraUpgrade.tar.gz"), patch.Get("hda1.tgz"));
        EXPECT_FALSE(app.Exists(dir + "/QiraUpgrade.tar"));
        break;
    case Hda1::kAbsent:
        EXPECT_FALSE(app.Exists(dir + "/QiraUpgrade.tar"));
        EXPECT_FALSE(app.Exists(dir + "/QiraUpgrade.tar.gz"));
        break;
    }
    // The other three archives are moved however hda1.tgz was staged: each source is gone and its
    // staged name holds the patch's bytes.
    for (const auto &[from, to] :
         std::vector<std::pair<std::string, std::string>>{{"packages", "QiraUpgradePackages"},
                                                          {"indexdb.tgz", "QiraUpgradeIndexdb.tgz"},
                                                          {"qirahdpack_img.tgz", "QiraUpgradeQirahdpackImg.tgz"}}) {
        EXPECT_FALSE(app.Exists(std::string(kPatchDir) + "/" + from)) << from;
        EXPECT_EQ(app.Read(dir + "/" + to), patch.Get(from)) << to;
    }
}

// Feeds bytes into a FIFO from a process of its own, in pieces some time
// apart, like a slow disk: the reader's output grows step by step.
class SlowFeeder {
public:
    // The constructor forks: the parent returns at once with pid_ set, while the child writes and
    // exits without ever returning.
    SlowFeeder(const std::string &fifo, const std::string &data, int pieces, int gap_ms)
    {
        // mkfifo fails with EEXIST where a file already is, so the path must be free: the test
        // that uses it builds the patch without hda1.tgz.
        if (mkfifo(fifo.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo " + fifo);
        pid_ = fork();
        if (pid_ != 0)
            return;
        // The alarm kills the child after 60 seconds if no reader ever opens the FIFO or the
        // writes stall.
        alarm(60);
        int fd = open(fifo.c_str(), O_WRONLY);  // waits for the reader
        if (fd < 0)
            _exit(1);
        // One more than the even share, so `pieces` chunks always cover the data: 10 bytes in 4
        // pieces gives chunks of 3, 3, 3 and 1.
        size_t piece = data.size() / size_t(pieces) + 1;
        for (size_t done = 0; done < data.size();) {
            // The pause comes between pieces, never before the first.
            if (done > 0)
                usleep(unsigned(gap_ms) * 1000);
            size_t end = std::min(data.size(), done + piece);
            // A write to a pipe may take only part of a chunk, so the loop goes on until the chunk
            // is done.
            while (done < end) {
                ssize_t n = write(fd, data.data() + done, end - done);
                if (n <= 0)
                    _exit(1);
                done += size_t(n);
            }
        }
        close(fd);
        // _exit skips the atexit handlers and static destructors that the forked child shares with
        // the test process.
        _exit(0);
    }
    ~SlowFeeder()
    {
        // Killing and reaping also ends a feeder still blocked in open or in a pause; a child that
        // already finished is simply reaped.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SlowFeeder(const SlowFeeder &) = delete;
    SlowFeeder &operator=(const SlowFeeder &) = delete;

private:
    // -1 until fork; 0 only inside the child, which never reaches the destructor.
    pid_t pid_ = -1;
};

}  // namespace

// ---- hda1.tgz: decompressed or moved ------------------------------------------

TEST(Staging, MovedArchivesLeaveAnExactTrail)
{
    Appliance app;
    // A 1 MB tmpfs for the upgrade directory: the 13312 KB required exceed its 1024 KB, so
    // hda1.tgz is moved and the trail holds no poll.
    TmpfsMount volume(app, "/volume2", "volume2", "size=1m");
    Patch patch = FullPatch();
    patch.Marker("noflashupdate").Build(app);
    Result r = app.Run({"-v", "/volume2"});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.progress, (Lines_t{"A:0", "C:0", "C:70", "C:100", "R:0", "R:0"}));
    EXPECT_EQ(StageC(r), (Lines_t{"Require 13312 KB > free space 1024 KB", "Move hda1.tgz to QiraUpgrade.tar.gz",
                                  "successfully backup image for System Migration in path (/tmpRoot/.qira/patch)."}))
        << r.Describe();
    ExpectStaged(app, patch, "/volume2", Hda1::kMoved);
    EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
}

TEST(Staging, FreeSpaceOfTheUpgradeDirectoryChoosesBetweenDecompressionAndMove)
{
    struct Case {
        const char *what;
        std::string volume;  // tmpfs size of /volume2
        std::vector<long> sizes;
        bool x;
        Hda1 how;
        Lines_t lines;  // before the copy's line
    };
    const std::string kDecompress = "Decompress hda1.tgz to QiraUpgrade.tar";
    const std::string kMove = "Move hda1.tgz to QiraUpgrade.tar.gz";
    // The move is chosen when free space is not above total + 10239, and the log states the need
    // as total + 10240. {1025,512,256,256} sum to 2049, need 12289 > 12288: moved. {1024,...} sum
    // to 2048, need 12288, not above 12288: decompressed. A total of 0 is refused as bad and
    // moved, while -x decompresses whatever the sizes or free space, even on 64 KB.
    const std::vector<Case> cases = {
        {"-x on a nearly full volume", "64k", {2048, 512, 256, 256}, true, Hda1::kDecompressed, {kDecompress}},
        // 12288 KB free: the test is strictly greater than total + 10239.
        {"free space of exactly total + 10239 KB",
         "12m",
         {1025, 512, 256, 256},
         false,
         Hda1::kMoved,
         {"Require 12289 KB > free space 12288 KB", kMove}},
        {"one KB more", "12m", {1024, 512, 256, 256}, false, Hda1::kDecompressed, {kDecompress}},
        {"sizes summing to 0", "12m", {0, 0, 0, 0}, false, Hda1::kMoved, {"Bad parameters 0", kMove}},
        {"-x with sizes summing to 0", "12m", {0, 0, 0, 0}, true, Hda1::kDecompressed, {kDecompress}},
        {"no hda1.tgz", "12m", {2048, 512, 256, 256}, false, Hda1::kAbsent, {}},
    };
    // One appliance for all cases: the patch directory is removed and a new TmpfsMount is made at
    // /volume2 in each iteration.
    Appliance app;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app.Remove(kPatchDir);
        TmpfsMount volume(app, "/volume2", "volume2", "size=" + c.volume);
        Patch patch = FullPatch();
        Sizes(patch, c.sizes[0], c.sizes[1], c.sizes[2], c.sizes[3]).Marker("noflashupdate");
        if (c.how == Hda1::kAbsent)
            patch.Remove("hda1.tgz");
        patch.Build(app);
        // The boundary cases hold only if the tmpfs gives exactly the free space their sizes were
        // chosen for.
        ASSERT_EQ(FreeKB(app, "/volume2"), c.volume == "64k" ? 64u : 12288u) << "the fixture's free space";

        RunOptions ro;
        ro.args = {"-v", "/volume2"};
        if (c.x)
            ro.args.push_back("-x");
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, 0) << r.Describe();
        Lines_t lines = c.lines;
        lines.push_back("successfully backup image for System Migration in path (/tmpRoot/.qira/patch).");
        EXPECT_EQ(StageC(r), lines) << r.Describe();
        EXPECT_EQ(WithoutPolls(r), (Lines_t{"A:0", "C:0", "C:70", "C:100", "R:0", "R:0"})) << r.Describe();
        // Polls are written only while xz runs, so a move leaves none; their count depends on how
        // long xz takes and is not checked.
        Lines_t polls = Polls(r);
        if (c.how == Hda1::kDecompressed) {
            // Each poll while xz runs: the output is far below one percent
            // of the extract size, or there is no percentage at all.
            EXPECT_EQ(polls, Lines_t(polls.size(), "C:0")) << r.Describe();
        } else {
            EXPECT_EQ(polls, Lines_t{}) << r.Describe();
        }
        ExpectStaged(app, patch, "/volume2", c.how);
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
    }
}

TEST(Staging, DecompressionProgressRisesWithTheOutputAndStaysBelow70)
{
    Appliance app;
    // Six MB of random bytes barely compress, so the tar that xz writes is over 6 MB and takes a
    // while to produce.
    const std::string stream = bed::XzTar({{"payload", bed::RandomBytes(6 << 20, 1)}});
    Patch patch = FullPatch();
    patch.Remove("hda1.tgz").Marker("noflashupdate");
    // The output reaches the extract size exactly when xz is done.
    const std::string path = app.Path(std::string(kPatchDir) + "/probe.xz");
    app.Write(std::string(kPatchDir) + "/probe.xz", stream);
    const size_t tar_size = XzCat(path).size();
    app.Remove(std::string(kPatchDir) + "/probe.xz");
    ASSERT_GT(tar_size, size_t(6 << 20));
    // The extract size is the tar's size rounded up to whole KB, (tar_size + 1023) / 1024, so the
    // percentage only nears its top once xz has written everything.
    Sizes(patch, long((tar_size + 1023) / 1024), 512, 256, 256).Build(app);

    // hda1.tgz arrives in four pieces about a second apart.
    SlowFeeder feeder(app.Path(std::string(kPatchDir) + "/hda1.tgz"), stream, 4, 900);
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(WithoutPolls(r), (Lines_t{"A:0", "C:0", "C:70", "C:100", "R:0", "R:0"})) << r.Describe();
    Lines_t polls = Polls(r);
    // At least three polls over the roughly three seconds of feeding, enough to see a rise.
    ASSERT_GE(polls.size(), 3u) << r.Describe();
    std::vector<int> values;
    for (const std::string &p : polls)
        values.push_back(PollValue(p));
    // The values never fall, start at 0 or above, stay below the 70 written at the end of the
    // decompression, and end higher than they start.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << r.Describe();
    EXPECT_GE(values.front(), 0) << r.Describe();
    EXPECT_LT(values.back(), 70) << r.Describe();
    EXPECT_GT(values.back(), values.front()) << r.Describe();
    // The FIFO's data came through whole: the staged tar has the size measured from the probe.
    EXPECT_EQ(app.Read("/volume1/QiraUpgrade.tar").size(), tar_size);
}

TEST(Staging, StaleArchivesOfAnEarlierRunAreRemovedBeforeStaging)
{
    Appliance app;
    for (Hda1 how : {Hda1::kMoved, Hda1::kDecompressed}) {
        SCOPED_TRACE(how == Hda1::kMoved ? "moved" : "decompressed");
        app.Remove(kPatchDir);
        // A 1 MB volume makes the run move hda1.tgz unless -x forces the decompression.
        TmpfsMount volume(app, "/volume2", "volume2", "size=1m");
        PlantStaleArchives(app, "/volume2");
        Patch patch = FullPatch();
        patch.Marker("noflashupdate").Remove("packages").Build(app);
        // packages as a directory: never moved into the old one.
        app.Write(std::string(kPatchDir) + "/packages/new.pkg", "new package\n");
        RunOptions ro;
        ro.args = {"-v", "/volume2"};
        if (how == Hda1::kDecompressed)
            ro.args.push_back("-x");
        Result r = app.Run(ro);
        EXPECT_EQ(r.status, 0) << r.Describe();
        if (how == Hda1::kMoved) {
            EXPECT_EQ(app.Read("/volume2/QiraUpgrade.tar.gz"), patch.Get("hda1.tgz"));
            EXPECT_FALSE(app.Exists("/volume2/QiraUpgrade.tar"));
        } else {
            EXPECT_EQ(app.Read("/volume2/QiraUpgrade.tar"), XzCat(app.Path(std::string(kPatchDir) + "/hda1.tgz")));
            EXPECT_FALSE(app.Exists("/volume2/QiraUpgrade.tar.gz"));
        }
        // Nor does a partial decompression that a cut left.
        EXPECT_FALSE(app.Exists("/volume2/QiraUpgrade.tar.part"));
        // Only the new package is there, neither the stale one nor a nested packages directory.
        EXPECT_EQ(app.Read("/volume2/QiraUpgradePackages/new.pkg"), "new package\n");
        EXPECT_FALSE(app.Exists("/volume2/QiraUpgradePackages/stale.pkg"));
        EXPECT_FALSE(app.Exists("/volume2/QiraUpgradePackages/packages"));
        EXPECT_EQ(app.Read("/volume2/QiraUpgradeIndexdb.tgz"), patch.Get("indexdb.tgz"));
        EXPECT_EQ(app.Read("/volume2/QiraUpgradeQirahdpackImg.tgz"), patch.Get("qirahdpack_img.tgz"));
    }
}

TEST(Staging, OtherArchivesThatCannotBeMovedAreLoggedAndTheRunGoesOn)
{
    Appliance app;
    Patch patch = FullPatch();
    patch.Remove("hda1.tgz").Marker("noflashupdate").Build(app);
    // Recording mv makes its calls visible; the plan makes the first call exit 1 and lets the
    // later ones run the real mv.
    app.Record("mv");
    app.Plan("mv", {bed::Outcome::Exit(1), bed::Outcome::Run()});
    Result r = app.Run(RunOptions{});
    EXPECT_EQ(r.status, 0) << r.Describe();
    // The first mv is the one for packages, so its failure is logged twice while indexdb and
    // qirahdpack_img are still moved; the status stays 0 and the trail is a plain success.
    EXPECT_EQ(StageC(r), (Lines_t{"UPDTExecute(N): failed to execute cmd=[/bin/mv -f /volume1/upd@te/packages "
                                  "/volume1/QiraUpgradePackages], ret = 1",
                                  "mv packages to /volume1/QiraUpgradePackages fail.",
                                  "successfully backup image for System Migration in path (/tmpRoot/.qira/patch)."}))
        << r.Describe();
    EXPECT_EQ(r.progress, (Lines_t{"A:0", "C:0", "C:70", "C:100", "R:0", "R:0"}));
    EXPECT_TRUE(app.Exists(std::string(kPatchDir) + "/packages"));
    EXPECT_EQ(app.Read("/volume1/QiraUpgradeIndexdb.tgz"), patch.Get("indexdb.tgz"));
    EXPECT_EQ(app.Read("/volume1/QiraUpgradeQirahdpackImg.tgz"), patch.Get("qirahdpack_img.tgz"));
}

// ---- failures that end the run ------------------------------------------------

TEST(Staging, FailureToStageHda1EndsWithCode26AndTheRollbackEnd)
{
    struct Case {
        const char *what;
        std::function<void(Appliance &, Patch &)> setup;  // before the patch is built
        std::vector<std::string> args;
        Lines_t lines;  // up to the failure path's line
    };
    // The exact commands the updater runs for the upgrade directory /volume2, as the failure lines
    // quote them.
    const std::string kMv = "/bin/mv -f /volume1/upd@te/hda1.tgz /volume2/QiraUpgrade.tar.gz";
    const std::string kXz = "/usr/bin/xz -cd /volume1/upd@te/hda1.tgz > /volume2/QiraUpgrade.tar.part";
    const std::string kFailed = "Fail to move/extract hda1 and packages!!";
    // A valid xz stream, cut in half below, so xz fails partway through its output.
    const std::string truncated = bed::XzTar({{"payload", bed::RandomBytes(40 << 10, 2)}});
    const std::vector<Case> cases = {
        {"the move fails: no room on the volume",
         [](Appliance &, Patch &p) {
             // 200 KB of random data cannot fit the 64 KB volume, so the move itself fails.
             p.Hda1({{"payload", bed::RandomBytes(200 << 10, 3)}});
         },
         {},
         {"Require 13312 KB > free space <free> KB", "Move hda1.tgz to QiraUpgrade.tar.gz",
          "UPDTExecute(N): failed to execute cmd=[" + kMv + "], ret = 1", "UPDTExecute(" + kMv + ") fail.", kFailed}},
        {"xz fails on a cut stream",
         [&](Appliance &, Patch &p) { p.File("hda1.tgz", truncated.substr(0, truncated.size() / 2)); },
         {"-x"},
         {"Decompress hda1.tgz to QiraUpgrade.tar", "UPDTExecute(N): failed to execute cmd=[" + kXz + "], ret = 1",
          "UPDTExecute(" + kXz + ") fail.", kFailed}},
        {"xz and its shell are killed by a signal",
         [](Appliance &a, Patch &) {
             a.Record("xz");
             a.Plan("xz", {Outcome::SignalWithShell(SIGKILL)});
         },
         {"-x"},
         {"Decompress hda1.tgz to QiraUpgrade.tar", "UPDTExecute(N): failed to execute cmd=[" + kXz + "], ret = 137",
          "UPDTExecute(" + kXz + ") fail.", kFailed}},
        {"the decompression child is killed by a signal",
         [](Appliance &a, Patch &) {
             // This script takes the place of /usr/bin/xz and kills the process that started its
             // shell; unlike the other cases no UPDTExecute lines are expected, only the general
             // failure line.
             a.Write("/usr/bin/xz",
                     "#!/bin/sh\n"
                     "# The process that started this command's shell: the decompression child.\n"
                     "read -r pid comm state child rest < /proc/$PPID/stat\n"
                     "kill -KILL \"$child\"\n",
                     0755);
         },
         {"-x"},
         {"Decompress hda1.tgz to QiraUpgrade.tar", kFailed}},
    };
    // Index 1 of the default devices holds the boot partition's files, those that qiraboot2 is
    // compared with at the end.
    const std::map<std::string, std::string> old_boot = bed::DefaultDevices(false)[1].files;
    Lines_t restore;
    // The rollback's restore lines after a completed flash block, in this order: vender is
    // skipped, every other entry is copied back from the backup where the old partition had it and
    // removed where it did not.
    for (const char *part :
         {"zImage", "rd.gz", "vender", "grub_cksum.qira", "hda1.tgz", "updater", "VERSION", "checksum.qira"}) {
        const std::string name = part;
        if (name == "vender") {
            restore.push_back("Skip restoring [vender]");
            continue;
        }
        restore.push_back("Restoring [" + name + "]");
        if (old_boot.count(name))
            restore.push_back("Copying file [/volume2/qirab@ckup/" + name + "] as [/tmp/bootmnt/" + name +
                              "], result[0]");
        else
            restore.push_back("Removing file [/tmp/bootmnt/" + name + "], result[0]");
    }
    for (const Case &c : cases) {
        // Each case runs twice: after a completed flash block, whose rollback lines follow the
        // failure's, and with the block skipped, where the failure's lines are all there is.
        for (bool flash : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (flash ? ", after the flash block" : ", flash block skipped"));
            Appliance app;
            // A 64 KB volume that already holds stale archives and a backup directory before the
            // run.
            TmpfsMount volume(app, "/volume2", "volume2", "size=64k");
            PlantStaleArchives(app, "/volume2");
            app.Mkdir("/volume2/qirab@ckup");
            Patch patch;
            if (!flash)
                patch.Marker("noflashupdate");
            c.setup(app, patch);
            patch.Build(app);
            RunOptions ro;
            ro.args = c.args;
            // -v comes after the case's own options, so -x goes first.
            ro.args.insert(ro.args.end(), {"-v", "/volume2"});
            Result r = app.Run(ro);

            EXPECT_EQ(r.status, 26) << r.Describe();
            Lines_t trail = flash ? Lines_t{"A:0",  "A:10", "P:0",  "P:10",  "P:30", "P:40",
                                            "P:60", "P:70", "P:80", "P:100", "C:0",  "C:-26"}
                                  : Lines_t{"A:0", "C:0", "C:-26"};
            EXPECT_EQ(WithoutPolls(r), trail) << r.Describe();
            // "C:-26:" and six blanks, twelve characters.
            EXPECT_EQ(r.progress_file, "C:-26:      ");
            // The backup of the boot files takes 16 KB of the volume; after
            // the failure the rollback puts them back onto the partition.
            Lines_t lines = c.lines;
            // The free space in the move case: 64 KB, less the 16 KB of the boot backup after a
            // flash block, gives 48.
            if (lines.front().find("<free>") != std::string::npos)
                lines.front().replace(lines.front().find("<free>"), 6, flash ? "48" : "64");
            if (flash)
                lines.insert(lines.end(), restore.begin(), restore.end());
            EXPECT_EQ(StageC(r), lines) << r.Describe();
            // The failure line ends both the system log and the update log.
            EXPECT_EQ(r.Log({.lines = true}).back(), "Failed to accomplish the update! (errno = 26)");
            EXPECT_EQ(app.UpdateLog().back(), "Failed to accomplish the update! (errno = 26)");
            // Nothing staged stays, neither this run's nor an earlier one's;
            // the rest of the patch is where it was.
            for (const std::string &name : kStaged)
                EXPECT_FALSE(app.Exists("/volume2/" + name)) << name;
            // The patch's four archives stay in the patch directory; in the move case mv failed,
            // so hda1.tgz is still there.
            for (const char *name : {"hda1.tgz", "packages", "indexdb.tgz", "qirahdpack_img.tgz"})
                EXPECT_TRUE(app.Exists(std::string(kPatchDir) + "/" + name)) << name;
            // The end with rollback removes the backup directory either way;
            // the boot partition holds its old files (restored after a
            // completed flash block, untouched after a skipped one).
            EXPECT_FALSE(app.Exists("/volume2/qirab@ckup"));
            for (const auto &[name, data] : old_boot)
                EXPECT_EQ(app.ReadOnDevice("qiraboot2", name), data) << name;
            EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
        }
    }
}

// ---- the copy for system migration ------------------------------------------

TEST(Staging, SystemPatchFilesAreCopiedOntoTheSystemPartition)
{
    struct Case {
        const char *what;
        std::function<void(Appliance &, Patch &)> setup;
        Lines_t lines;
        size_t copied;     // the first names of the list found whole in the copy
        bool copy = true;  // the copy runs (mounts the system partition)
        bed::Options options = {};
    };
    // The last line of every copy that stops on a file.
    const std::string kStop = std::string("fail to back up image to ") + kCopyDir;
    // The line naming the file whose copy failed, with the exit status 1.
    auto stopped_at = [&](const std::string &name) {
        return "fail to backup image files. file(" + name + "), to path(" + kCopyDir + "), WEXITSTATUS()=1";
    };
    // The default devices without the last one, the system partition.
    bed::Options no_system;
    no_system.devices = bed::DefaultDevices(false);
    no_system.devices.pop_back();
    // copied is the count of leading kSystemPatchFiles names copied whole before the copy stopped,
    // which is the index of the name that failed. Whatever happens to the copy, the run still ends
    // with 0.
    const std::vector<Case> cases = {
        {"every file",
         [](Appliance &, Patch &) {},
         {"successfully backup image for System Migration in path (" + std::string(kCopyDir) + ")."},
         14},
        {"a name the patch lacks",
         [](Appliance &, Patch &p) { p.Remove("platform.ini"); },
         {"can't stat file platform.ini", stopped_at("platform.ini"), kStop},
         7},
        {"a name that cannot be copied",
         [](Appliance &a, Patch &p) {
             p.Remove("H2OFFT-Lx64");
             // A directory where a file should be makes the copy fail on that name.
             a.Write(std::string(kPatchDir) + "/H2OFFT-Lx64/tool", "x");  // a directory
         },
         {stopped_at("H2OFFT-Lx64"), kStop},
         8},
        {"files larger than the system partition's room",
         [](Appliance &, Patch &p) { p.File("bios.ROM", bed::RandomBytes(40 << 20, 4)); },
         {"not enough space.", stopped_at("bios.ROM"), kStop},
         5},
        {"no folder can be made on the system partition",
         [](Appliance &a, Patch &) {
             // A plain file where the .qira folder should be makes the folder creation fail, so
             // nothing is copied.
             a.RemoveOnDevice(a.SystemDevice(), ".qira");
             a.WriteOnDevice(a.SystemDevice(), ".qira", "");
         },
         {std::string("fail to create qira boot folder (") + kCopyDir + "). WEXITSTATUS()=1",
          std::string("fail to make qira boot folder (") + kCopyDir + ")."},
         0},
        {"no system partition",
         [](Appliance &, Patch &) {},
         {"mount root partition failed. devPath=/dev/sda1, path=/tmpRoot", "fail to mount root partition at /tmpRoot"},
         0,
         true,
         no_system},
        {"UBI root volume",
         [](Appliance &a, Patch &) { a.SetPlatform(With(DefaultPlatform(false), "support_ubifs_volume", "yes")); },
         {},
         0,
         false},
        {"kelvarn",
         [](Appliance &a, Patch &) { a.SetPlatform(With(DefaultPlatform(false), "kelvarn", "yes")); },
         {},
         0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app(c.options);
        app.Record("mount");
        app.Record("umount");
        // Only the no-system case sets devices, so an empty list means the default devices with
        // their system partition.
        const bool has_system = c.options.devices.empty();
        if (has_system) {
            // What an earlier copy left.
            app.WriteOnDevice(app.SystemDevice(), ".qira/patch/old", "old\n");
        }
        Patch patch = FullPatch();
        patch.Remove("hda1.tgz").Marker("noflashupdate");
        c.setup(app, patch);
        patch.Build(app);
        Result r = app.Run(RunOptions{});

        // The run succeeds whatever became of the copy.
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(r.progress, (Lines_t{"A:0", "C:0", "C:70", "C:100", "R:0", "R:0"}));
        EXPECT_EQ(StageC(r), c.lines) << r.Describe();
        // /tmpRoot is unmounted at the end of every copy, also a failed one.
        EXPECT_EQ(r.ArgsOf("mount"), (c.copy ? ArgList{{"/dev/sda1", "/tmpRoot"}} : ArgList{})) << r.Describe();
        EXPECT_EQ(r.ArgsOf("umount"), (c.copy ? ArgList{{"-f", "/tmpRoot"}} : ArgList{})) << r.Describe();
        EXPECT_TRUE(r.mounts_left.empty()) << r.Describe();
        if (!has_system)
            continue;

        const std::string sys = app.SystemDevice(), copy = ".qira/patch/";
        // The copy empties the folder first; a skipped copy leaves it alone.
        EXPECT_EQ(ExistsOnDevice(app, sys, copy + "old"), !c.copy);
        // Names before `copied` must equal the patch's files and names after it must be absent.
        // The name at `copied` may be left partly copied by a full partition, so it is checked, as
        // absent, only when copied is 0.
        for (size_t i = 0; i < kSystemPatchFiles.size(); i++) {
            const std::string &name = kSystemPatchFiles[i];
            if (i < c.copied) {
                EXPECT_EQ(app.ReadOnDevice(sys, copy + name), app.Read(std::string(kPatchDir) + "/" + name)) << name;
            } else if (i > c.copied || c.copied == 0) {  // a copy cut short by a full partition may stay
                EXPECT_FALSE(ExistsOnDevice(app, sys, copy + name)) << name << " was copied";
            }
        }
    }
}

// ---- volume markers ---------------------------------------------------------------

TEST(Staging, VolumeMarkersFollowCreatevolumeInEveryUpdate)
{
    struct Case {
        const char *what;
        const char *createvolume;  // null: the patch has none
        std::vector<std::string> args;
        std::string size_file;  // .manutil_volume_size afterwards; "" none
        bool existing = false;  // the markers are there before, with content
    };
    // The size file gets "size=" and the first line of createvolume without CR or LF; an existing
    // size file has its size replaced and its other keys kept. -r and -g still write the markers.
    const std::vector<Case> cases = {
        {"no createvolume", nullptr, {}, ""},
        // The size without its line end; a key=value reader reads 120.
        {"createvolume 120", "120\n", {}, "size=120\n"},
        {"a CR LF line end", "120\r\n", {}, "size=120\n"},
        {"only the first line", "120\n240\n", {}, "size=120\n"},
        {"an empty createvolume", "", {}, "size=\n"},
        {"existing markers", "120\n", {}, "size=120\nother=\"1\"\n", true},
        {"with -r", "120\n", {"-r", "/volume1"}, "size=120\n"},
        {"with -g", "120\n", {"-g"}, "size=120\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance app;
        Patch patch = FullPatch();
        patch.Remove("hda1.tgz").Marker("noflashupdate");
        if (c.createvolume != nullptr)
            patch.File("createvolume", c.createvolume);
        patch.Build(app);
        if (c.existing) {
            // Existing markers get mode 0600 and content, which the run must keep.
            app.Write("/volume1/.manutil_install_package", "keep 1\n", 0600);
            app.Write("/volume1/.orvanta_install_create_vol", "keep 2\n", 0600);
            app.Write("/volume1/.manutil_volume_size", "size=\"50\"\nother=\"1\"\n");
        }
        Result r = app.Run(c.args);
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(r.progress.back(), "R:0") << r.Describe();
        // Without createvolume none of the three markers is made.
        if (c.createvolume == nullptr) {
            for (const char *name : {".manutil_install_package", ".orvanta_install_create_vol", ".manutil_volume_size"})
                EXPECT_FALSE(app.Exists(std::string("/volume1/") + name)) << name;
            continue;
        }
        // New marker files are empty with mode 0750; existing ones keep their content and their
        // 0600.
        for (const auto &[name, kept] : std::vector<std::pair<std::string, std::string>>{
                 {".manutil_install_package", "keep 1\n"}, {".orvanta_install_create_vol", "keep 2\n"}}) {
            struct stat st;
            ASSERT_EQ(stat(app.Path("/volume1/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(app.Read("/volume1/" + name), c.existing ? kept : "") << name;
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file type.
            EXPECT_EQ(st.st_mode & 07777, c.existing ? 0600u : 0750u) << name;
        }
        EXPECT_EQ(app.Read("/volume1/.manutil_volume_size"), c.size_file);
    }
}

}  // namespace staging_test
