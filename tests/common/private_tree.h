// The private tree of a unit test, wired once: the process moves into a
// private copy of the file tree (sandbox.h), the system log goes to a
// capture (syslog_capture.h), the programs the code runs are recording
// stand-ins (recorder.h), and the progress file can be a FIFO read in order.
//
//   PrivateTree tree;
//   ASSERT_NO_FATAL_FAILURE(tree.Enter({.stand_ins = {"/usr/bin/mount"}, .recorded = {"/usr/bin/sh"}}));
//   tree.Plan("mount", {recorder::Outcome::Exit(32)});
//   ... the code runs ...
//   EXPECT_EQ(tree.Commands(), (Texts{"/bin/mount /dev/sda1 /tmpRoot"}));
//   EXPECT_EQ(tree.Calls(), (Texts{"mount [/dev/sda1] [/tmpRoot]"}));
//   EXPECT_EQ(tree.Log(), (Texts{"mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"}));
//
// Calls, Commands and Progress each give what came since their own last
// call; Log, Entries and Messages what was logged since the last of them. A
// test fixture holds a PrivateTree (or derives from it beside
// ::testing::Test) and enters it in SetUp. Use it in a process of its own:
// every unit test runs as one.
#ifndef TESTS_PRIVATE_TREE_H
#define TESTS_PRIVATE_TREE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "cksum_stand_in.h"
#include "log_text.h"
#include "nand_stand_ins.h"
#include "recorder.h"
#include "sandbox.h"
#include "syslog_capture.h"

// What Enter puts in place besides the tree and the log capture.
struct TreeOptions {
    std::vector<std::string> stand_ins = {};  // stand-ins at these paths, which do nothing and exit 0
    std::vector<std::string> recorded = {};   // recorders in front of the tree's own programs at these paths
    bool cksum = false;                       // the appliance's cksum (cksum_stand_in.h)
    bool nand = false;                        // the appliance's NAND tools (nand_stand_ins.h)
    bool progress = false;                    // a FIFO at the progress file, read by Progress()
    logtext::LogForm log = {};                // how Log() writes the lines
};

class PrivateTree {
public:
    using Texts = std::vector<std::string>;

    // The updater's progress file.
    static constexpr char kProgressFile[] = "/tmp/update.progress";

    PrivateTree() = default;
    PrivateTree(const PrivateTree &) = delete;
    PrivateTree &operator=(const PrivateTree &) = delete;
    ~PrivateTree()
    {
        if (progress_ >= 0)
            close(progress_);
    }

    // Enters the tree; call it once, under ASSERT_NO_FATAL_FAILURE.
    void Enter(const TreeOptions &options = {})
    {
        form_ = options.log;
        std::string err;
        // What the tree no longer shows once entered: the stand-ins' sources.
        cksum_stand_in::Sources cksum;
        nand_stand_ins::Sources nand;
        ASSERT_NO_THROW(recorder::Script());
        if (options.cksum) {
            ASSERT_TRUE(cksum_stand_in::Load(&cksum, &err)) << err;
        }
        if (options.nand) {
            ASSERT_TRUE(nand_stand_ins::Load(&nand, &err)) << err;
        }
        ASSERT_TRUE(sandbox::Enter(&err)) << err;
        ASSERT_TRUE(log_.Start(&err)) << err;
        if (options.cksum) {
            ASSERT_TRUE(cksum_stand_in::Install(cksum, &err)) << err;
        }
        if (options.nand) {
            ASSERT_TRUE(nand_stand_ins::Install(nand, &err)) << err;
        }
        ASSERT_NO_THROW({
            for (const std::string &path : options.recorded)
                rec_.Record(path);
            for (const std::string &path : options.stand_ins)
                rec_.StandIn(path);
        });
        if (options.progress) {
            ASSERT_EQ(mkfifo(kProgressFile, 0644), 0) << strerror(errno);
            progress_ = open(kProgressFile, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(progress_, 0) << strerror(errno);
        }
    }

    // ---- stand-ins ----

    // A stand-in at `inside` whose default work is the program `work` (its
    // bytes; none: exit 0).
    void StandIn(const std::string &inside, std::string_view work = {}) { rec_.StandIn(inside, work); }
    // A recorder in front of the tree's own program at `inside`.
    void Record(const std::string &inside) { rec_.Record(inside); }
    // The outcomes of the next calls of a stand-in; empty: its default work.
    void Plan(const std::string &name, const std::vector<recorder::Outcome> &plan) { rec_.Plan(name, plan); }

    // The calls since the last call of Calls, as "NAME [arg]...": of every
    // stand-in but the shell (its command texts are Commands()), or of the
    // named ones only.
    Texts Calls() { return CallTexts(nullptr); }
    Texts Calls(const std::set<std::string> &names) { return CallTexts(&names); }

    // The command texts the shell was given with -c since the last call.
    Texts Commands()
    {
        Texts texts;
        for (const recorder::Call &c : Since(&commands_seen_))
            if (c.name == "sh" && c.args.size() >= 2 && c.args[0] == "-c")
                texts.push_back(c.args.back());
        return texts;
    }

    // ---- the system log ----

    // The messages logged since the last call of Log, Entries or Messages,
    // in the options' form or in `form`. Every one must be an error unless the form
    // shows the priority.
    Texts Log() { return Log(form_); }
    Texts Log(const logtext::LogForm &form)
    {
        Texts texts;
        for (const SyslogCapture::Entry &e : log_.Take()) {
            if (!form.priority) {
                EXPECT_EQ(e.priority, LOG_ERR) << e.text;
            }
            std::string text = logtext::Written(e.text, form);
            texts.push_back(form.priority ? std::to_string(e.priority) + " " + text : text);
        }
        return texts;
    }
    // The messages as received (priority and text), unchecked.
    std::vector<SyslogCapture::Entry> Entries() { return log_.Take(); }
    // The texts as logged, each an error.
    Texts Messages()
    {
        Texts texts;
        for (const SyslogCapture::Entry &e : log_.Take()) {
            EXPECT_EQ(e.priority, LOG_ERR) << e.text;
            texts.push_back(e.text);
        }
        return texts;
    }

    // ---- progress ----

    // The progress values written since the last call, as "P:40" (with
    // TreeOptions::progress).
    Texts Progress()
    {
        char buf[4096];
        ssize_t n;
        while (progress_ >= 0 && (n = read(progress_, buf, sizeof(buf))) > 0)
            progress_bytes_.append(buf, size_t(n));
        Texts values;
        size_t end;
        while ((end = progress_bytes_.find("      ")) != std::string::npos) {
            std::string text = progress_bytes_.substr(0, end);
            progress_bytes_.erase(0, end + 6);
            if (!text.empty() && text.back() == ':')
                text.pop_back();
            values.push_back(text);
        }
        return values;
    }

    // Forgets what was called, logged and written so far.
    void Forget()
    {
        Calls();
        Commands();
        log_.Take();
        Progress();
    }

private:
    std::vector<recorder::Call> Since(size_t *seen) const
    {
        std::vector<recorder::Call> all = rec_.Calls();
        std::vector<recorder::Call> since(all.begin() + long(std::min(*seen, all.size())), all.end());
        *seen = all.size();
        return since;
    }

    Texts CallTexts(const std::set<std::string> *names)
    {
        Texts texts;
        for (const recorder::Call &c : Since(&calls_seen_)) {
            if (names ? !names->contains(c.name) : c.name == "sh")
                continue;
            std::string text = c.name;
            for (const std::string &a : c.args)
                text += " [" + a + "]";
            texts.push_back(text);
        }
        return texts;
    }

    recorder::Recorder rec_;
    SyslogCapture log_;
    logtext::LogForm form_;
    int progress_ = -1;
    std::string progress_bytes_;
    size_t calls_seen_ = 0, commands_seen_ = 0;
};

#endif
