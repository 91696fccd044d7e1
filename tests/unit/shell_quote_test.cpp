// Quoting of values that go into shell command texts, and the exit-status rule.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "test_util.h"
#include "updt_execute.h"

// '@', ':', '-', '_', '.', '+', '=', '%' and ',' pass without quotes.
TEST(ShellQuote, PlainWordsStayAsTheyAre)
{
    for (const char *word : {"/volume1", "/volume1/upd@te", "ubi0:rootfs", "/dev/sda1", "a-b_c.d+e=f%g,h"})
        EXPECT_EQ(UPDTShellQuote(word), word);
}

// An embedded quote becomes '\'' (close, escaped quote, reopen). The empty string becomes '' so it
// still counts as one argument.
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

// Each value goes through the real shell via system(). printf '%s' writes the word back byte for
// byte, and the BAD file shows whether any command ran.
TEST(ShellQuote, ShellReadsQuotedWordBackUnchanged)
{
    TempDir dir;
    const char *hostile[] = {"a b", "x;touch BAD", "$(touch BAD)", "`touch BAD`", "q'uote", "\"dq\"", "back\\slash",
                             "new\nline", "glob*?[a]", "~user", "-n"};
    for (const char *value : hostile) {
        std::string out = dir.path("out");
        std::string cmd = "cd " + UPDTShellQuote(dir.root()) + " && printf '%s' " + UPDTShellQuote(value) + " > out";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(ReadFile(out), value);
        EXPECT_NE(access(dir.path("BAD").c_str(), F_OK), 0) << value;
    }
}

// "rm -rf /volume1" is 15 bytes plus its end and fits the 16-byte buffer. Adding "/x" would need
// 18, so it is refused and the buffer is left empty.
TEST(FormatCommand, RefusesATextThatWouldBeCut)
{
    char szCmd[16];
    EXPECT_TRUE(UPDTFormatCommand(szCmd, sizeof(szCmd), "rm -rf %s", "/volume1"));
    EXPECT_STREQ(szCmd, "rm -rf /volume1");
    EXPECT_FALSE(UPDTFormatCommand(szCmd, sizeof(szCmd), "rm -rf %s", "/volume1/x"));
    EXPECT_STREQ(szCmd, "");
}

// A normal exit gives its code, a killed shell gives 128 plus the signal, and -1 from system()
// gives 255.
TEST(ExitStatus, SignalIsNeverSuccess)
{
    EXPECT_EQ(UPDTExitStatus(system("exit 0")), 0);
    EXPECT_EQ(UPDTExitStatus(system("exit 32")), 32);
    EXPECT_EQ(UPDTExitStatus(system("kill -KILL $$")), 128 + SIGKILL);
    EXPECT_EQ(UPDTExitStatus(-1), 255);
}
