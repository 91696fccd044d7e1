// Error state and the log-file helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "qlibc_err.h"
#include "sandbox.h"
#include "test_util.h"

namespace err_test {

TEST(ErrState, StartsEmptyThenKeepsLastRecordedTriple)
{
    // Must run before anything in this binary records; gtest runs suites in
    // file order, and this file's name sorts first.
    EXPECT_EQ(QLIBCErrGet(), 0);
    EXPECT_EQ(QLIBCErrFileGet(), nullptr);
    EXPECT_EQ(QLIBCErrLineGet(), 0);

    QLIBCErrSet(QLIBC_ERR_OPEN_FAILED, "file_get_key_value", 42);
    EXPECT_EQ(QLIBCErrGet(), 0x0900);
    EXPECT_STREQ(QLIBCErrFileGet(), "file_get_key_value");
    EXPECT_EQ(QLIBCErrLineGet(), 42);

    QLIBCErrCodeSet(QLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(QLIBCErrGet(), 0x0D00);
    EXPECT_EQ(QLIBCErrFileGet(), nullptr);
    EXPECT_EQ(QLIBCErrLineGet(), 0);
}

class ErrorLog : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ErrorLog, AppendsTextVerbatimWithLineEnd)
{
    std::string path = dir.path("log");
    ASSERT_EQ(QLIBCErrorLogSet(path.c_str(), "first %d %s"), 0);
    ASSERT_EQ(QLIBCErrorLogSet(path.c_str(), ""), 0);
    ASSERT_EQ(QLIBCErrorLogSet(path.c_str(), "third"), 0);
    EXPECT_EQ(files::Read(path), "first %d %s\n\nthird\n");
}

TEST_F(ErrorLog, SetFailuresRecordCode)
{
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCErrorLogSet(dir.path("log").c_str(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(QLIBCErrFileGet(), "error_log_set");

    EXPECT_EQ(QLIBCErrorLogSet(dir.path("missing/log").c_str(), "x"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_OPEN_FAILED);
}

TEST_F(ErrorLog, SetOnFullFileSystemFailsWithWriteError)
{
    // /dev/full accepts the open and fails every write that reaches it.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCErrorLogSet("/dev/full", "line"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_WRITE_FAILED);
}

TEST_F(ErrorLog, ClearEmptiesOrCreatesAndReportsUnopenable)
{
    std::string path = dir.path("log");
    files::Write(path, "old lines\n");
    EXPECT_EQ(QLIBCErrorLogClear(path.c_str()), 0);
    EXPECT_EQ(files::Read(path), "");

    std::string fresh = dir.path("fresh");
    EXPECT_EQ(QLIBCErrorLogClear(fresh.c_str()), 0);
    EXPECT_EQ(access(fresh.c_str(), F_OK), 0);

    EXPECT_EQ(QLIBCErrorLogClear(dir.path("missing/log").c_str()), -1);
    EXPECT_NE(access(dir.path("missing").c_str(), F_OK), 0);
    EXPECT_EQ(QLIBCErrorLogClear(nullptr), 0);
}

TEST(ErrorLogClearResult, IsTheResultOfTheClose)
{
    // A character device opens and closes but cannot be synced: the empty
    // file is in place, and only a failed close would make it a failure.
    ASSERT_TRUE(sandbox::Enter());
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCErrorLogClear("/dev/null"), 0);
    EXPECT_EQ(QLIBCErrGet(), 0) << "emptying a log records nothing";
}

}  // namespace err_test
