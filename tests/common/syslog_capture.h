// Captures what this process sends to the system log, for tests that run in
// the private tree of sandbox::Enter(): a listening socket at /dev/log takes
// the place of the system logger.
//
//   ASSERT_TRUE(sandbox::Enter(&err)) << err;
//   SyslogCapture log;
//   ASSERT_TRUE(log.Start(&err)) << err;
//   ... code that calls syslog() ...
//   EXPECT_TRUE(log.Contains("updater.c:", "bad parameters"));
//   std::vector<SyslogCapture::Entry> all = log.Take();
//
// The socket is a stream socket: the C library's syslog() then connects by
// stream and ends each message with a NUL, and the kernel buffers far more
// than a test logs between two reads (a datagram socket would block the
// sender after a handful of unread messages).
#ifndef TESTS_SYSLOG_CAPTURE_H
#define TESTS_SYSLOG_CAPTURE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "log_text.h"

class SyslogCapture {
public:
    struct Entry {
        int priority;      // LOG_ERR, LOG_INFO, ... (the facility removed)
        std::string text;  // the message as formatted by the caller
    };

    SyslogCapture() = default;
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;
    ~SyslogCapture()
    {
        closelog();
        for (Conn &c : conns_)
            close(c.fd);
        if (listen_ >= 0) {
            close(listen_);
            unlink(path_.c_str());
        }
    }

    // Binds the listening socket; call it after sandbox::Enter().
    bool Start(std::string *err = nullptr, const std::string &path = "/dev/log")
    {
        // A connection that syslog() opened earlier would still lead elsewhere.
        closelog();
        path_ = path;
        unlink(path_.c_str());
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listen_ < 0 || path_.size() >= sizeof(addr.sun_path))
            return Fail(err, "socket");
        memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        if (bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            return Fail(err, "bind " + path_);
        if (listen(listen_, 16) != 0)
            return Fail(err, "listen " + path_);
        return true;
    }

    // Every message received since the last Take(), oldest first.
    std::vector<Entry> Take()
    {
        Drain();
        std::vector<Entry> out;
        out.swap(entries_);
        return out;
    }

    // The texts alone, as Take() gives them.
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> out;
        for (Entry &e : Take())
            out.push_back(std::move(e.text));
        return out;
    }

    // The texts as TakeTexts() gives them, "updater.c:<line> " taken off;
    // every message must be an error.
    std::vector<std::string> TakeErrorTexts()
    {
        std::vector<std::string> out;
        for (const Entry &e : Take()) {
            EXPECT_EQ(e.priority, LOG_ERR) << e.text;
            out.push_back(logtext::Written(e.text, {}));
        }
        return out;
    }

    // True when a message not yet taken holds `needle` (and `needle2`, if given).
    bool Contains(const std::string &needle, const std::string &needle2 = "")
    {
        Drain();
        for (const Entry &e : entries_) {
            if (e.text.find(needle) != std::string::npos &&
                (needle2.empty() || e.text.find(needle2) != std::string::npos))
                return true;
        }
        return false;
    }

private:
    struct Conn {
        int fd;
        std::string pending;
    };

    static bool Fail(std::string *err, const std::string &what)
    {
        if (err)
            *err = what + ": " + strerror(errno);
        return false;
    }

    void Drain()
    {
        if (listen_ < 0)
            return;
        for (;;) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                break;
            conns_.push_back(Conn{fd, {}});
        }
        for (Conn &c : conns_) {
            char buf[4096];
            ssize_t n;
            while ((n = read(c.fd, buf, sizeof(buf))) > 0)
                c.pending.append(buf, static_cast<size_t>(n));
            size_t nul;
            while ((nul = c.pending.find('\0')) != std::string::npos) {
                Parse(c.pending.substr(0, nul));
                c.pending.erase(0, nul + 1);
            }
        }
    }

    // "<PRI>Mmm dd hh:mm:ss tag: text" (tag possibly with "[pid]").
    void Parse(const std::string &raw)
    {
        Entry e{-1, raw};
        if (!raw.empty() && raw[0] == '<') {
            size_t close = raw.find('>');
            if (close != std::string::npos) {
                e.priority = atoi(raw.c_str() + 1) & LOG_PRIMASK;
                size_t sep = raw.find(": ", close);
                if (sep != std::string::npos)
                    e.text = raw.substr(sep + 2);
            }
        }
        entries_.push_back(std::move(e));
    }

    std::string path_;
    int listen_ = -1;
    std::vector<Conn> conns_;
    std::vector<Entry> entries_;
};

#endif
