// The progress file as the appliance's interface reads it, and the one line
// that shows it: stage, value as a bar, and the step the value stands for.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "demo.h"

namespace demo {

namespace {

// What the run is doing once it has written a value: each value is written
// when a step is done, so it names the step that follows. Values from `low`
// to `high` of a stage; the first row that holds a value is its step.
struct StepRow {
    char stage;
    int low, high;
    const char *step;
};

const StepRow kSteps[] = {
    {'A', 0, 0, "checking the patch"},
    {'A', 10, 10, "starting the flash block"},
    {'P', 0, 0, "boot-loader script, boot lock"},
    {'P', 10, 10, "reading the patch's boot files"},
    {'P', 30, 30, "backing up the boot files"},
    {'P', 40, 40, "installing the boot files"},
    {'P', 60, 60, "5 s pause, then verification"},
    {'P', 70, 70, "unmounting the boot partition"},
    {'P', 80, 80, "boot loader and BIOS"},
    {'P', 100, 100, "boot partitions done"},
    {'C', 0, 0, "staging hda1.tgz"},
    {'C', 1, 69, "decompressing hda1.tgz"},
    {'C', 70, 99, "other archives, migration copy"},
    {'C', 100, 100, "post-actions done"},
    {'R', 0, 0, "the update has been completed"},
    {'S', 0, 0, "the update has been completed"},
};

constexpr int kBarWidth = 20;

}  // namespace

std::optional<Progress> ParseProgress(std::string_view text)
{
    // "%c:%d:" and blanks; anything else is no progress text.
    if (text.size() < 4 || !isupper(static_cast<unsigned char>(text[0])) || text[1] != ':')
        return std::nullopt;
    size_t i = 2;
    bool negative = i < text.size() && text[i] == '-';
    if (negative)
        i++;
    size_t digits = i;
    long value = 0;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i])) && i - digits < 9)
        value = value * 10 + (text[i++] - '0');
    if (i == digits || i >= text.size() || text[i] != ':')
        return std::nullopt;
    return Progress{text[0], static_cast<int>(negative ? -value : value)};
}

std::optional<Progress> ReadProgressFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<Progress> p;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        char buf[32];
        ssize_t n = pread(fd, buf, sizeof buf, 0);
        flock(fd, LOCK_UN);
        if (n > 0)
            p = ParseProgress(std::string_view(buf, size_t(n)));
    }
    close(fd);
    return p;
}

std::string StepOf(Progress p)
{
    if (p.value < 0)
        return "failed with exit status " + std::to_string(-p.value);
    for (const StepRow &row : kSteps)
        if (row.stage == p.stage && p.value >= row.low && p.value <= row.high)
            return row.step;
    return "?";
}

std::string ProgressLine(Progress p)
{
    char head[16];
    snprintf(head, sizeof head, "%c:%d", p.stage, p.value);
    std::string line = head;
    line.resize(7, ' ');
    if (p.value < 0)
        return line + StepOf(p);
    // The final stages carry 0 as their value: the bar is full.
    int percent = p.stage == 'R' || p.stage == 'S' ? 100 : std::min(p.value, 100);
    int filled = percent * kBarWidth / 100;
    char pct[8];
    snprintf(pct, sizeof pct, "%3d%%", percent);
    return line + "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '-') + "] " + pct +
           "  " + StepOf(p);
}

}  // namespace demo
