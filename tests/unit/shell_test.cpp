// Quoting of values that go into shell command texts, and the exit-status rule.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "files.h"
#include "test_util.h"
#include "updt_shell.h"

namespace shell_test {

// Words made only of these characters need no quoting and come back unchanged.
TEST(ShellQuote, PlainWordsStayAsTheyAre)
{
    for (const char *word : {"/volume1", "/volume1/upd@te", "ubi0:rootfs", "/dev/sda1", "a-b_c.d+e=f%g,h"})
        EXPECT_EQ(UPDTShellQuote(word), word);
}

// Any other word is wrapped whole in single quotes. A quote inside it is closed, escaped and
// reopened, as in it'\''s.
TEST(ShellQuote, EverythingElseBecomesOneSingleQuotedWord)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", "''"},
        {"/volume 1", "'/volume 1'"},
        {"/v;reboot", "'/v;reboot'"},
        {"/v$(touch x)", "'/v$(touch x)'"},
        {"/v`id`", "'/v`id`'"},
        {"it's", "'it'\\''s'"},
        {"a\nb", "'a\nb'"},
        {"*", "'*'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UPDTShellQuote(c.in), c.out) << c.in;
}

// The quoted word is checked against a real shell: the word printed back must equal the input, and
// no BAD file may appear from ; $( ) or backticks.
TEST(ShellQuote, ShellReadsQuotedWordBackUnchanged)
{
    TempDir dir;
    const char *hostile[] = {"a b",         "x;touch BAD", "$(touch BAD)", "`touch BAD`", "q'uote", "\"dq\"",
                             "back\\slash", "new\nline",   "glob*?[a]",    "~user",       "-n"};
    for (const char *value : hostile) {
        std::string out = dir.path("out");
        std::string cmd = "cd " + UPDTShellQuote(dir.root()) + " && printf '%s' " + UPDTShellQuote(value) + " > out";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(files::Read(out), value);
        EXPECT_NE(access(dir.path("BAD").c_str(), F_OK), 0) << value;
    }
}

// Only the %s arguments are quoted, each on its own; the fixed text of the format, such as
// "/volume1/", stays as written. Two empty strings give '''', which the shell reads as a single
// empty word.
TEST(ComposeCommand, EachStringIsOneQuotedWord)
{
    char szCmd[256];
    ASSERT_TRUE(
        UPDTComposeCommand(szCmd, sizeof(szCmd), "/bin/mv %s/%s %s > /dev/null 2>&1", "/volume1", "a b;c", "it's"));
    EXPECT_STREQ(szCmd, "/bin/mv /volume1/'a b;c' 'it'\\''s' > /dev/null 2>&1");
    ASSERT_TRUE(UPDTComposeCommand(szCmd, sizeof(szCmd), "echo %s%s", "", ""));
    EXPECT_STREQ(szCmd, "echo ''''");
}

// Non-string conversions format as printf does. For example, %5.3d of 42 gives "  042", %#X of 255
// gives "0XFF", %o of 8 gives "10", and "%%s" gives a literal "%s".
TEST(ComposeCommand, NumbersCharactersAndPercent)
{
    char szCmd[256];
    ASSERT_TRUE(UPDTComposeCommand(szCmd, sizeof(szCmd), "%d %5.3d|%-4u|%lld %llu %zu %x %#X %o %c %%s 100%%", -7, 42,
                                   9u, -1234567890123LL, 18446744073709551615ULL, static_cast<size_t>(17), 255u, 255u,
                                   8u, 'P'));
    EXPECT_STREQ(szCmd, "-7   042|9   |-1234567890123 18446744073709551615 17 ff 0XFF 10 P %s 100%");
    ASSERT_TRUE(UPDTComposeCommand(szCmd, sizeof(szCmd), "%ld %hd %hhu", -3L, static_cast<short>(-2),
                                   static_cast<unsigned char>(250)));
    EXPECT_STREQ(szCmd, "-3 -2 250");
    // A conversion wider than any fixed scratch buffer, in a text that fits.
    ASSERT_TRUE(UPDTComposeCommand(szCmd, sizeof(szCmd), "x%-200ux", 5u));
    EXPECT_EQ(std::string(szCmd), "x5" + std::string(199, ' ') + "x");
}

// Every refusal leaves an empty buffer.
TEST(ComposeCommand, RefusesWhatWouldBeCutOrIsNotAWord)
{
    char szCmd[16];
    EXPECT_TRUE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm -rf %s", "/volume1"));
    EXPECT_STREQ(szCmd, "rm -rf /volume1");
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm -rf %s", "/volume1/x"));
    EXPECT_STREQ(szCmd, "");
    // The quotes count: "a b" takes 5 bytes of the command.
    EXPECT_FALSE(UPDTComposeCommand(szCmd, 12, "rm -rf %s", "a b"));
    EXPECT_TRUE(UPDTComposeCommand(szCmd, 13, "rm -rf %s", "a b"));
    // A precision or width on %s, %f and the * width are refused, even when the text would fit.
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm %.3s", "/volume1"));
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm %10s", "x"));
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "%f", 1.0));
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "%*d", 3, 1));
    EXPECT_STREQ(szCmd, "");
    // A zero byte would end the text early.
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm %s%c", "a", '\0'));
    EXPECT_STREQ(szCmd, "");
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm%3c", '\0'));
    // A number is refused only when the whole text would not fit.
    EXPECT_TRUE(UPDTComposeCommand(szCmd, sizeof(szCmd), "%15d", 1));
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "%16d", 1));
    EXPECT_FALSE(UPDTComposeCommand(szCmd, sizeof(szCmd), "rm -rf%10d", 1));
    EXPECT_STREQ(szCmd, "");
    // A zero-sized buffer is refused even for a one-character text.
    EXPECT_FALSE(UPDTComposeCommand(szCmd, 0, "x"));
}

// status receives the raw wait status: an exit with code n gives n << 8, and a killed shell gives
// the signal number. SHELL_STARTED passes any normal exit, but every test fails a killed shell
// with 128 plus the signal.
TEST(RunCommand, JudgesEachTestAndFailsSignalsUnderAll)
{
    struct {
        const char *cmd;
        UPDT_CMD_TEST test;
        int ret;
        int status;
    } cases[] = {
        {"exit 0", UPDT_TEST_EXIT_STATUS, 0, 0},
        {"exit 1", UPDT_TEST_EXIT_STATUS, 1, 1 << 8},
        {"exit 255", UPDT_TEST_EXIT_STATUS, 255, 255 << 8},
        {"kill -TERM $$", UPDT_TEST_EXIT_STATUS, 128 + SIGTERM, SIGTERM},
        {"exit 0", UPDT_TEST_WHOLE_STATUS, 0, 0},
        {"exit 1", UPDT_TEST_WHOLE_STATUS, 1, 1 << 8},
        {"kill -KILL $$", UPDT_TEST_WHOLE_STATUS, 128 + SIGKILL, SIGKILL},
        {"exit 0", UPDT_TEST_SHELL_STARTED, 0, 0},
        {"exit 1", UPDT_TEST_SHELL_STARTED, 0, 1 << 8},
        {"exit 255", UPDT_TEST_SHELL_STARTED, 0, 255 << 8},
        {"kill -KILL $$", UPDT_TEST_SHELL_STARTED, 128 + SIGKILL, SIGKILL},
    };
    for (const auto &c : cases) {
        // The preset 12345 makes a status that was never written show up as a failure.
        int status = 12345;
        EXPECT_EQ(UPDTRunCommand(c.cmd, c.test, &status), c.ret) << c.cmd << " test " << c.test;
        EXPECT_EQ(status, c.status) << c.cmd;
    }
    int status = 0;
    // A null or empty command returns 255 and sets status to -1, whatever the test.
    EXPECT_EQ(UPDTRunCommand(nullptr, UPDT_TEST_SHELL_STARTED, &status), 255);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(UPDTRunCommand("", UPDT_TEST_EXIT_STATUS, &status), 255);
    EXPECT_EQ(status, -1);
}

// The composed text stays in szCmd after the run, and the result follows the chosen test.
TEST(RunFormatted, RunsOnlyATextThatFitsWholeAndKeepsIt)
{
    TempDir dir;
    const std::string ran = dir.path("ran");
    char szCmd[4096];
    EXPECT_EQ(UPDTRunFormatted(UPDT_TEST_EXIT_STATUS, szCmd, sizeof(szCmd), "touch %s; exit %d", ran.c_str(), 3), 3);
    EXPECT_EQ(std::string(szCmd), "touch " + ran + "; exit 3");
    EXPECT_EQ(access(ran.c_str(), F_OK), 0);
    ASSERT_EQ(unlink(ran.c_str()), 0);

    // One byte short of the text and its end: nothing runs.
    const size_t cbWhole = strlen(szCmd) + 1;
    int status = 12345;
    // One byte short: the call returns 255, the buffer is emptied, status is -1 and no file is
    // created.
    EXPECT_EQ(UPDTRunFormattedStatus(UPDT_TEST_WHOLE_STATUS, &status, szCmd, cbWhole - 1, "touch %s; exit %d",
                                     ran.c_str(), 3),
              255);
    EXPECT_STREQ(szCmd, "");
    EXPECT_EQ(status, -1);
    EXPECT_NE(access(ran.c_str(), F_OK), 0);
    EXPECT_EQ(UPDTRunFormatted(UPDT_TEST_SHELL_STARTED, szCmd, cbWhole - 1, "touch %s; exit %d", ran.c_str(), 3), 255);
    EXPECT_NE(access(ran.c_str(), F_OK), 0);

    // At exactly cbWhole the command runs. WHOLE_STATUS returns 3 and status is 3 << 8, which is
    // 768.
    EXPECT_EQ(
        UPDTRunFormattedStatus(UPDT_TEST_WHOLE_STATUS, &status, szCmd, cbWhole, "touch %s; exit %d", ran.c_str(), 3),
        3);
    EXPECT_EQ(status, 3 << 8);
    EXPECT_EQ(access(ran.c_str(), F_OK), 0);
    ASSERT_EQ(unlink(ran.c_str()), 0);

    // A zero byte from %c would leave "touch <ran>" alone, run and pass.
    EXPECT_EQ(UPDTRunFormattedStatus(UPDT_TEST_EXIT_STATUS, &status, szCmd, sizeof(szCmd), "touch %s%c; exit %d",
                                     ran.c_str(), '\0', 3),
              255);
    EXPECT_STREQ(szCmd, "");
    EXPECT_EQ(status, -1);
    EXPECT_NE(access(ran.c_str(), F_OK), 0);
}

// Here too a signal is never success: 128 plus the signal, and 255 when system() itself returned
// -1.
TEST(ExitStatus, SignalIsNeverSuccess)
{
    EXPECT_EQ(UPDTExitStatus(system("exit 0")), 0);
    EXPECT_EQ(UPDTExitStatus(system("exit 32")), 32);
    EXPECT_EQ(UPDTExitStatus(system("kill -KILL $$")), 128 + SIGKILL);
    EXPECT_EQ(UPDTExitStatus(-1), 255);
}

}  // namespace shell_test
