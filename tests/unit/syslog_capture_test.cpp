// The stand-in system logger that the tests use.
#include <gtest/gtest.h>

#include <syslog.h>

#include "sandbox.h"
#include "syslog_capture.h"

namespace syslog_capture_test {

TEST(SyslogCapture, ReceivesEachMessageWithItsPriorityInOrder)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    SyslogCapture log;
    ASSERT_TRUE(log.Start(&err)) << err;

    // More messages than a datagram socket would queue unread.
    for (int i = 0; i < 50; ++i)
        syslog(LOG_ERR, "%s:%d line %d: with colon", "updater.c", 7, i);
    syslog(LOG_INFO, "retry");
    std::vector<SyslogCapture::Entry> got = log.Take();
    ASSERT_EQ(got.size(), 51u);
    EXPECT_EQ(got[0].text, "updater.c:7 line 0: with colon");
    EXPECT_EQ(got[0].priority, LOG_ERR);
    EXPECT_EQ(got[49].text, "updater.c:7 line 49: with colon");
    EXPECT_EQ(got[50].text, "retry");
    EXPECT_EQ(got[50].priority, LOG_INFO);
    EXPECT_TRUE(log.Take().empty());
}

}  // namespace syslog_capture_test
