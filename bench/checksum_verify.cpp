// Figures of the checksum verifier, each against the same cksum runs done by
// hand in the same run (cksum is the appliance's stand-in, which computes
// the real CRC):
//   - verifying a directory of eight boot-sized files, 100 MB in all;
//   - verifying checksum files of 1,000 and 10,000 lines, and how the cost
//     of a line changes between the two.
// Prints rows for scripts/bench: figure, updater, by hand, ratio, target
// (separated by tabs). Runs in a private tree (needs root).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cksum_stand_in.h"
#include "files.h"
#include "qlibc_checksum.h"
#include "sandbox.h"

// The process environment, handed to each spawned cksum so it runs with the same variables as this
// benchmark.
extern char **environ;

namespace {

[[noreturn]] void Die(const std::string &what)
{
    fprintf(stderr, "bench checksum_verify: %s\n", what.c_str());
    exit(1);
}

// Steady clock, so a change of the wall clock during a run cannot shorten or lengthen the figure.
double Seconds(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the vector by value, so the caller's samples keep their order; an odd count (7 or 3 here)
// gives the true middle, index 3 of 7.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "cksum -o 3 PATH > OUT", as someone would run it at the prompt.
void CksumByHand(const std::string &path)
{
    // Every hand run truncates and rewrites the same output file, so EntryLine must read it before
    // the next CksumByHand.
    int fd = open("/tmp/by-hand.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    const char *argv[] = {"/usr/bin/cksum", "-o", "3", path.c_str(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    int status = 0;
    // A spawn failure, a wait failure or any nonzero exit status ends the whole benchmark.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || status != 0)
        Die("cksum by hand failed on " + path);
}

// The checksum file's line for a file of `bytes` at `name`, its sample at
// the middle.
std::string EntryLine(const std::string &dir, const std::string &name, const std::string &bytes)
{
    CksumByHand(dir + "/" + name);
    FILE *out = fopen("/tmp/by-hand.out", "r");
    // The CRC is the first whitespace-separated word of cksum's output, at most 31 characters.
    char crc[32] = "";
    if (out == nullptr || fscanf(out, "%31s", crc) != 1)
        Die("no CRC for " + name);
    fclose(out);
    const long size = long(bytes.size());
    long pos = size / 2;
    // Keeps the four sampled bytes inside the data: size 1000 samples bytes 500..503, size 5 moves
    // pos from 2 to 1 (bytes 1..4), size 2 starts at 0 and the loop stops at the end.
    if (pos + 3 >= size)
        pos = pos > 3 ? pos - 4 : (size >= 4 ? size - 4 : 0);
    long sum = 0;
    for (long i = pos; i < pos + 4 && i < size; i++)
        sum += static_cast<unsigned char>(bytes[size_t(i)]);
    // Fields: CRC, size, name, size plus half of it (1000 gives 1500), and the sample sum.
    return std::string(crc) + " " + std::to_string(size) + " " + name + " " + std::to_string(size + size / 2) + " " +
           std::to_string(sum) + "\n";
}

// Deterministic bytes: the same size and seed give the same data on every run, taking the top byte
// of each step.
std::string Bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

void Write(const std::string &path, const std::string &data)
{
    try {
        files::Replace(path, data, 0644);
    } catch (const std::runtime_error &e) {
        Die(e.what());
    }
}

void Verify(const char *szDir)
{
    // Any nonzero result from ChecksumDirVerify ends the run, with that result printed.
    if (int rc = ChecksumDirVerify(szDir); rc != 0)
        Die("verification failed: " + std::to_string(rc));
}

void Row(const std::string &figure, const std::string &updater, const std::string &byHand, const std::string &ratio,
         const std::string &target)
{
    printf("%s\t%s\t%s\t%s\t%s\n", figure.c_str(), updater.c_str(), byHand.c_str(), ratio.c_str(), target.c_str());
}

std::string Fixed(double v, const char *fmt)
{
    char buf[64];
    // Output longer than 63 characters is cut off.
    snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// Eight files of boot-partition sizes, 100 MB in all.
void BootFiles()
{
    const char *dir = "/tmp/bootmnt";
    const size_t mb = 1000 * 1000;
    // The eight sizes add up to 100 MB, so mbTotal below is 100.
    const size_t sizes[] = {40 * mb, 25 * mb, 12 * mb, 8 * mb, 6 * mb, 5 * mb, 3 * mb, 1 * mb};
    mkdir(dir, 0755);
    std::string text;
    std::vector<std::string> paths;
    size_t total = 0;
    for (size_t i = 0; i < 8; i++) {
        std::string name = "boot" + std::to_string(i);
        // Seeds 1 to 8 make each file's content different.
        std::string bytes = Bytes(sizes[i], uint32_t(i + 1));
        Write(std::string(dir) + "/" + name, bytes);
        text += EntryLine(dir, name, bytes);
        paths.push_back(std::string(dir) + "/" + name);
        total += sizes[i];
    }
    // The checksum file is written only after every entry line is built.
    Write(std::string(dir) + "/checksum.qira", text);

    std::vector<double> verify, hand;
    // Within each round the hand run comes first and the verify second, so both see the same cache
    // state from round to round.
    for (int round = 0; round < 7; round++) {
        hand.push_back(Seconds([&] {
            for (const std::string &p : paths)
                CksumByHand(p);
        }));
        verify.push_back(Seconds([&] { Verify(dir); }));
    }
    const double mbTotal = double(total) / double(mb);
    const double tVerify = Median(verify), tHand = Median(hand);
    // Ratio is hand time over verify time: tHand 2.0 s and tVerify 2.1 s give 95.2 %, which meets
    // the target.
    Row("checksum: verify 8 boot files, " + Fixed(mbTotal, "%.0f") + " MB (MB/s, median of 7)",
        Fixed(mbTotal / tVerify, "%.0f"), Fixed(mbTotal / tHand, "%.0f"), Fixed(100.0 * tHand / tVerify, "%.1f %%"),
        ">= 95 %");
}

// Checksum files of 1,000 and 10,000 lines over small files.
void ManyLines()
{
    const char *dirSmall = "/tmp/lines1000";
    const char *dirLarge = "/tmp/lines10000";
    mkdir(dirSmall, 0755);
    mkdir(dirLarge, 0755);
    std::string textLarge, textSmall;
    std::vector<std::string> pathsLarge, pathsSmall;
    for (int i = 0; i < 10000; i++) {
        std::string name = "f" + std::to_string(i);
        // Sizes run from 1000 to 1096 bytes (i % 97); seeds start at 100, apart from BootFiles' 1
        // to 8.
        std::string bytes = Bytes(1000 + size_t(i % 97), uint32_t(i + 100));
        Write(std::string(dirLarge) + "/" + name, bytes);
        textLarge += EntryLine(dirLarge, name, bytes);
        pathsLarge.push_back(std::string(dirLarge) + "/" + name);
        // The first 1000 files get the same bytes in the small directory, but their entry lines
        // are built from a new cksum run there.
        if (i < 1000) {
            Write(std::string(dirSmall) + "/" + name, bytes);
            textSmall += EntryLine(dirSmall, name, bytes);
            pathsSmall.push_back(std::string(dirSmall) + "/" + name);
        }
    }
    Write(std::string(dirSmall) + "/checksum.qira", textSmall);
    Write(std::string(dirLarge) + "/checksum.qira", textLarge);

    auto byHand = [](const std::vector<std::string> &paths) {
        return Seconds([&] {
            for (const std::string &p : paths)
                CksumByHand(p);
        });
    };
    std::vector<double> vSmall, hSmall;
    for (int round = 0; round < 3; round++) {
        hSmall.push_back(byHand(pathsSmall));
        vSmall.push_back(Seconds([&] { Verify(dirSmall); }));
    }
    // The 10,000-line case is timed once, against the median of three for 1,000 lines.
    const double tHandLarge = byHand(pathsLarge);
    const double tVerifyLarge = Seconds([&] { Verify(dirLarge); });
    const double tVerifySmall = Median(vSmall), tHandSmall = Median(hSmall);
    Row("checksum: verify 1,000 lines (s)", Fixed(tVerifySmall, "%.2f"), Fixed(tHandSmall, "%.2f"),
        Fixed(100.0 * tHandSmall / tVerifySmall, "%.1f %%"), "");
    Row("checksum: verify 10,000 lines (s)", Fixed(tVerifyLarge, "%.2f"), Fixed(tHandLarge, "%.2f"),
        Fixed(100.0 * tHandLarge / tVerifyLarge, "%.1f %%"), "");
    // Milliseconds per line at 10,000 and at 1,000 lines; linear cost keeps
    // their ratio near 1.
    auto perLine = [](double large, double small) { return Fixed(large / 10, "%.3f") + " / " + Fixed(small, "%.3f"); };
    // Seconds over 10,000 lines divided by 10 is milliseconds per line, and seconds over 1,000
    // lines already are: 5.0 s and 0.45 s give 0.500 / 0.450 and a ratio of 1.11 x.
    Row("checksum: ms per line, 10,000 / 1,000 lines", perLine(tVerifyLarge, tVerifySmall),
        perLine(tHandLarge, tHandSmall), Fixed((tVerifyLarge / 10) / tVerifySmall, "%.2f x"), "1.00 x (linear)");
}

}  // namespace

int main()
{
    std::string err;
    cksum_stand_in::Sources src;
    // The calls run in order and stop at the first failure, so err holds that failure's message.
    if (!cksum_stand_in::Load(&src, &err) || !sandbox::Enter(&err) || !cksum_stand_in::Install(src, &err, false))
        Die(err);
    BootFiles();
    ManyLines();
    return 0;
}
