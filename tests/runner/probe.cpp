// Cases with known outcomes for the check of the tests' main() (check.sh).
// Never run as tests themselves: some of them fail on purpose.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {
int gTouched = 0;
}  // namespace

TEST(Probe, Passes)
{
    EXPECT_EQ(1, 1);
}

// The next case runs in a process of its own: it sees nothing of this one.
TEST(Probe, TouchesState)
{
    gTouched = 1;
}

TEST(Probe, SeesFreshState)
{
    EXPECT_EQ(gTouched, 0);
}

// A child of the case that returns into GoogleTest does not speak for it.
TEST(Probe, ForkedChildReturns)
{
    pid_t pid = fork();
    if (pid == 0)
        return;
    ASSERT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(Probe, Fails)
{
    EXPECT_EQ(1, 2);
}

TEST(Probe, Crashes)
{
    raise(SIGSEGV);
}

TEST(Probe, ExitsZeroBeforeTheEnd)
{
    exit(0);
}

// Passes in GoogleTest, then the process fails at exit, as LeakSanitizer makes it.
TEST(Probe, FailsAtExit)
{
    atexit([] { _exit(3); });
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "on purpose";
}

TEST(Probe, DISABLED_NeverRuns)
{
    FAIL();
}

TEST(Other, Passes)
{
}
