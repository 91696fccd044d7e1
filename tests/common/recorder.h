// Stand-ins for the programs that the code under test runs, shared by the unit
// tests (in the private tree of sandbox::Enter) and the test bed (in an
// appliance's root). Each stand-in is a copy of stand-ins/recorder: it records
// every call with its arguments byte for byte and carries out the outcome
// planned for that call (see the script for the files it keeps in /.recorder).
//
//   recorder::Script();                  // read before the source tree is left
//   recorder::Recorder rec;              // or Recorder(host path of a tree's root)
//   rec.StandIn("/usr/bin/mount");       // does nothing, exits 0
//   rec.Record("/usr/bin/sh");           // in front of the tree's own program
//   rec.Plan("mount", {Outcome::Exit(32, "busy\n"), Outcome::Run()});
//   ... the code runs them ...
//   EXPECT_EQ(rec.Calls(), (std::vector<Call>{{"mount", {"/dev/sda1", "/tmpRoot"}}}));
//
// Errors of the recorder's own files throw std::runtime_error.
#ifndef TESTS_RECORDER_H
#define TESTS_RECORDER_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"

namespace recorder {

// One call's outcome. A stand-in takes the outcomes of its plan one per call,
// counted from the plan's writing; the last one repeats. Without a plan every
// call runs the default work.
struct Outcome {
    enum Kind {
        kRun,              // the default work, with the call's arguments
        kExit,             // `out` on standard output, then exit `value`
        kSignal,           // `out`, then killed by signal `value`
        kSignalWithShell,  // `out`, then killed by `value` together with the
                           // shell that started it, as a signal to their
                           // process group ends both (a program killed alone
                           // leaves its shell to exit with 128 + the signal)
    };
    Kind kind = kRun;
    int value = 0;
    std::string out;

    static Outcome Run() { return {}; }
    static Outcome Exit(int status, std::string out = {}) { return {kExit, status, std::move(out)}; }
    static Outcome Signal(int sig, std::string out = {}) { return {kSignal, sig, std::move(out)}; }
    static Outcome SignalWithShell(int sig, std::string out = {}) { return {kSignalWithShell, sig, std::move(out)}; }
};

// One recorded call: the stand-in's name (the basename it was called by) and
// its arguments, argv[1] onwards, byte for byte.
struct Call {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Call &) const = default;
};

namespace detail {

inline constexpr char kDir[] = "/.recorder";

[[noreturn]] inline void Fail(const std::string &what)
{
    files::Fail("recorder: " + what);
}

// `out` in printf's %b escapes: every byte as \0ooo, so that blanks and line
// ends stay inside the plan line.
inline std::string Escaped(std::string_view out)
{
    std::string e;
    for (unsigned char c : out) {
        if (c == 0) {
            errno = 0;
            Fail("a NUL byte cannot be planned as output");
        }
        char buf[8];
        snprintf(buf, sizeof buf, "\\0%03o", c);
        e += buf;
    }
    return e;
}

inline std::string Basename(std::string_view path)
{
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace detail

// The recorder script; read from the source tree on the first call, so call
// it once before leaving that tree (sandbox::Enter, a private /tmp).
inline const std::string &Script()
{
    static const std::string script = [] {
        std::string here = __FILE__;
        std::string path = here.substr(0, here.rfind('/') + 1) + "stand-ins/recorder";
        std::string text;
        errno = 0;
        if (!files::Read(path, &text) || !text.starts_with("#!"))
            detail::Fail("cannot read " + path);
        return text;
    }();
    return script;
}

// Reads the default work of a stand-in (a script of the source tree) and the
// recorder script, before the source tree is left; false, with the reason in
// `err`, when either cannot be read.
inline bool LoadWork(const std::string &path, std::string *work, std::string *err)
{
    try {
        Script();
    } catch (const std::runtime_error &e) {
        if (err)
            *err = e.what();
        return false;
    }
    if (!files::Read(path, work) || work->empty()) {
        if (err)
            *err = "cannot read the stand-in " + path;
        return false;
    }
    return true;
}

// The stand-ins of one tree.
class Recorder {
public:
    // `root`: the host path of the tree's root; "" when the tree is the
    // process's own root.
    explicit Recorder(std::string root = {}) : root_(std::move(root)) {}

    // Host path of a path inside the tree.
    std::string Path(std::string_view inside) const { return root_ + std::string(inside); }

    // Puts a stand-in at `inside`, named by its basename. Its default work is
    // the program `work` (its bytes, e.g. a script), run with the call's
    // arguments; with no `work` the default is to exit 0.
    void StandIn(const std::string &inside, std::string_view work = {})
    {
        Setup();
        std::string work_path = Path(std::string(detail::kDir) + "/work/" + detail::Basename(inside));
        if (work.empty())
            unlink(work_path.c_str());
        else
            files::Replace(work_path, work, 0755);
        files::Replace(Path(inside), Installed(), 0755);
    }

    // Puts a stand-in in front of the tree's own program at `inside`: its
    // default work is that program. A stand-in there already stays as it is.
    void Record(const std::string &inside)
    {
        Setup();
        std::string program;
        errno = 0;
        if (!files::Read(Path(inside), &program) || program.empty())
            detail::Fail("no program to record at " + inside);
        if (program != Installed())
            StandIn(inside, program);
    }

    // The outcomes of the next calls of `name`, the last repeating; empty:
    // every call runs the default work again.
    void Plan(std::string_view name, const std::vector<Outcome> &plan)
    {
        Setup();
        std::string base = Path(std::string(detail::kDir) + "/");
        std::string n(name);
        unlink((base + "count/" + n).c_str());
        if (plan.empty()) {
            unlink((base + "plan/" + n).c_str());
            return;
        }
        static const char *const kWords[] = {"run", "exit", "signal", "signal-shell"};
        std::string lines;
        for (const Outcome &o : plan) {
            lines += kWords[o.kind];
            if (o.kind != Outcome::kRun)
                lines += " " + std::to_string(o.value) + (o.out.empty() ? "" : " " + detail::Escaped(o.out));
            lines += "\n";
        }
        files::Replace(base + "plan/" + n, lines, 0644);
    }

    // Every call since the recorder was set up in the tree, in order.
    std::vector<Call> Calls() const
    {
        std::vector<Call> calls;
        std::string log;
        if (!files::Read(Path(std::string(detail::kDir) + "/calls"), &log))
            return calls;
        size_t pos = 0;
        auto line = [&](std::string *out) {
            size_t nl = log.find('\n', pos);
            if (nl == std::string::npos)
                return false;
            *out = log.substr(pos, nl - pos);
            pos = nl + 1;
            return true;
        };
        std::string head;
        while (line(&head)) {
            Call c;
            char name[256] = {};
            int argc = 0;
            if (sscanf(head.c_str(), "call %255s %d", name, &argc) != 2)
                break;
            c.name = name;
            for (int i = 0; i < argc; i++) {
                std::string len;
                if (!line(&len))
                    break;
                size_t n = strtoul(len.c_str(), nullptr, 10);
                c.args.push_back(log.substr(pos, n));
                pos += n + 1;
            }
            calls.push_back(std::move(c));
        }
        return calls;
    }

private:
    // The script as installed: run by the recorder's own shell.
    static std::string Installed()
    {
        std::string script = Script();
        return script.replace(0, script.find('\n'), std::string("#!") + detail::kDir + "/sh");
    }

    // The recorder's directory and its shell: a copy of the tree's sh, made
    // before any stand-in can take sh's place.
    void Setup()
    {
        std::string dir = Path(detail::kDir);
        struct stat st;
        if (stat((dir + "/sh").c_str(), &st) == 0)
            return;
        for (const char *sub : {"/count", "/plan", "/work"})
            files::MkdirP(dir + sub);
        std::string sh;
        errno = 0;
        if (!files::Read(Path("/bin/sh"), &sh) || sh.empty())
            detail::Fail("no shell at /bin/sh to run the recorder");
        files::Replace(dir + "/calls", "", 0644);
        files::Replace(dir + "/sh", sh, 0755);
    }

    std::string root_;
};

}  // namespace recorder

#endif
