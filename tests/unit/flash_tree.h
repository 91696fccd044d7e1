// The private tree for unit tests of the NAND and flash-partition operations
// (sandbox.h): the appliance's cksum and NAND tools as recording stand-ins
// (cksum_stand_in.h, nand_stand_ins.h), mount and umount stand-ins that do
// nothing and exit 0 unless planned otherwise, the system log captured, and
// a FIFO at the progress file so that every value written is seen in order.
//
//   FlashTree tree;
//   ASSERT_NO_FATAL_FAILURE(tree.Enter());
//   tree.Plan("nandwrite", {recorder::Outcome::Exit(1)});
//   ... the code runs the tools ...
//   EXPECT_EQ(tree.Calls({"nandwrite"}), (Texts{"nandwrite [-p] [/dev/mtd3] [zImage]"}));
//   EXPECT_EQ(tree.Progress(), (Texts{"P:10", "P:30"}));
#ifndef TESTS_UNIT_FLASH_TREE_H
#define TESTS_UNIT_FLASH_TREE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cksum_stand_in.h"
#include "files.h"
#include "log_text.h"
#include "nand_stand_ins.h"
#include "qlibc_scoped.h"
#include "recorder.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "updt_report.h"

class FlashTree {
public:
    using Texts = std::vector<std::string>;

    void Enter()
    {
        std::string err;
        cksum_stand_in::Sources cksum;
        nand_stand_ins::Sources nand;
        ASSERT_TRUE(cksum_stand_in::Load(&cksum, &err)) << err;
        ASSERT_TRUE(nand_stand_ins::Load(&nand, &err)) << err;
        ASSERT_TRUE(sandbox::Enter(&err)) << err;
        ASSERT_TRUE(log_.Start(&err)) << err;
        ASSERT_TRUE(cksum_stand_in::Install(cksum, &err)) << err;
        ASSERT_TRUE(nand_stand_ins::Install(nand, &err)) << err;
        rec_.StandIn("/usr/bin/mount");
        rec_.StandIn("/usr/bin/umount");
        ASSERT_EQ(mkfifo(UPDT_PROGRESS_FILE, 0644), 0);
        progress_.Reset(open(UPDT_PROGRESS_FILE, O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(progress_.Valid());
    }

    // A recorder in front of the tree's own program at `inside`.
    void Record(const std::string &inside) { rec_.Record(inside); }
    // The outcomes of the next calls of a stand-in; empty: its default work.
    void Plan(const std::string &name, const std::vector<recorder::Outcome> &plan) { rec_.Plan(name, plan); }

    // The calls of the named stand-ins since the last call, as
    // "NAME [arg]...".
    Texts Calls(const std::set<std::string> &names)
    {
        Texts texts;
        std::vector<recorder::Call> all = rec_.Calls();
        for (size_t i = calls_seen_; i < all.size(); i++) {
            if (!names.contains(all[i].name))
                continue;
            std::string text = all[i].name;
            for (const std::string &a : all[i].args)
                text += " [" + a + "]";
            texts.push_back(text);
        }
        calls_seen_ = all.size();
        return texts;
    }

    // The log since the last call, every line at LOG_ERR, with the source
    // lines in it written N: "updater.c:<line> " taken off,
    // "updater.c:<line>(" and "<name>(<line>):" as "updater.c:N(" and
    // "<name>(N):".
    Texts Log()
    {
        Texts texts;
        for (const std::string &text : log_.TakeErrorTexts())
            texts.push_back(WithoutLines(text));
        return texts;
    }

    // The progress values written since the last call, as "P:40".
    Texts Progress()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(progress_.Get(), buf, sizeof(buf))) > 0)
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

    // Forgets what was logged, called and written so far.
    void Forget()
    {
        Log();
        Calls({});
        Progress();
    }

private:
    static std::string WithoutLines(std::string text)
    {
        const std::string source(logtext::kUpdaterSource);
        for (size_t pos = 0; (pos = text.find_first_of(":(", pos)) != std::string::npos; pos++) {
            size_t digits = pos + 1, end = digits;
            while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
                end++;
            if (end == digits || end == text.size())
                continue;
            const bool fSource = text[pos] == ':' && text[end] == '(' && pos + 1 >= source.size() &&
                                 text.compare(pos + 1 - source.size(), source.size(), source) == 0;
            const bool fName = text[pos] == '(' && text[end] == ')' && end + 1 < text.size() && text[end + 1] == ':';
            if (fSource || fName)
                text.replace(digits, end - digits, "N");
        }
        return text;
    }

    recorder::Recorder rec_;
    SyslogCapture log_;
    qlibc::UniqueFd progress_;
    std::string progress_bytes_;
    size_t calls_seen_ = 0;
};

#endif
