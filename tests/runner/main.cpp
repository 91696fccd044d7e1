// main() of the GoogleTest programs (unit, unit-wrap and end-to-end tests).
//
// Every test case runs in a process of its own: a unit test moves its process
// into a private tree (sandbox.h), an end-to-end test into namespaces of its
// own, and the library keeps state for the life of a process. The program
// starts only once, though: once GoogleTest has registered the cases, this
// process forks a child for each case the command line selects, the child runs
// that case alone, and the parent waits, counts and prints the summary. A
// start of the program costs far more than a fork (under qemu-i386, about 0.4 s
// of CPU against a few milliseconds), so CTest runs each unit-test suite as
// one test (cmake/gtest.cmake).
//
// With UPDT_TEST_TALLY naming a directory, the parent leaves a file there with
// its counts, "passed failed skipped", which scripts/test adds up: a suite
// counts as its cases.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum Outcome : int {
    kNoOutcome,  // the child ended before GoogleTest returned
    kPassed,
    kFailed,
    kSkipped,
    kNotRun,  // nothing matched (a disabled case)
};

// The cases the command line selects, in GoogleTest's order, as "Suite.Name":
// a child prints them with --gtest_list_tests, through GoogleTest's own filter.
bool SelectedCases(std::vector<std::string> *cases)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        if (dup2(fds[1], STDOUT_FILENO) < 0)
            _exit(1);
        GTEST_FLAG_SET(list_tests, true);
        const int rc = RUN_ALL_TESTS();
        fflush(stdout);
        _exit(rc);
    }
    close(fds[1]);
    std::string listing;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            listing.append(buf, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // "Suite.[  # TypeParam = ...]" heads the names of its cases, each on a
    // line of its own as "  Name[  # GetParam() = ...]".
    std::string suite;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        if (line[0] != ' ')
            suite = line.substr(0, line.find(' '));
        else if (line.size() > 2 && !suite.empty())
            cases->push_back(suite + line.substr(2, line.find(' ', 2) - 2));
    }
    return true;
}

// Runs one case in a child; `slot` is memory the child shares with this
// process, where the child leaves its outcome once GoogleTest returns.
Outcome RunCase(const std::string &name, volatile int *slot)
{
    *slot = kNoOutcome;
    fflush(stdout);
    fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        printf("[  FAILED  ] %s: fork: %s\n", name.c_str(), strerror(errno));
        return kFailed;
    }
    if (pid == 0) {
        // The case ends with this process (ctest's timeout kills the parent).
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(1);
        const pid_t self = getpid();
        GTEST_FLAG_SET(filter, name);
        const int rc = RUN_ALL_TESTS();
        const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
        // Only this process reports: a child the case forked that returned
        // into GoogleTest by mistake must not speak for it.
        if (getpid() == self) {
            *slot = rc != 0 || unit.failed_test_count() > 0 ? kFailed
                    : unit.test_to_run_count() == 0         ? kNotRun
                    : unit.skipped_test_count() > 0         ? kSkipped
                                                            : kPassed;
        }
        // exit, not _exit: the checks that run at exit (LeakSanitizer) belong
        // to the case, as when it had the program to itself.
        exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            printf("[  FAILED  ] %s: waitpid: %s\n", name.c_str(), strerror(errno));
            return kFailed;
        }
    }
    if (WIFSIGNALED(status)) {
        printf("[  FAILED  ] %s: killed by signal %d (%s)\n", name.c_str(), WTERMSIG(status),
               strsignal(WTERMSIG(status)));
        return kFailed;
    }
    if (WEXITSTATUS(status) != 0) {
        printf("[  FAILED  ] %s: exit status %d\n", name.c_str(), WEXITSTATUS(status));
        return kFailed;
    }
    if (*slot == kNoOutcome) {
        printf("[  FAILED  ] %s: the process ended before the case did\n", name.c_str());
        return kFailed;
    }
    return static_cast<Outcome>(*slot);
}

// Leaves "passed failed skipped" in a new file under $UPDT_TEST_TALLY.
void LeaveTally(int passed, int failed, int skipped)
{
    const char *dir = getenv("UPDT_TEST_TALLY");
    if (!dir || !*dir)
        return;
    std::string path = std::string(dir) + "/tally.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        fprintf(stderr, "cannot leave the tally in %s: %s\n", dir, strerror(errno));
        return;
    }
    const std::string line =
        std::to_string(passed) + " " + std::to_string(failed) + " " + std::to_string(skipped) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        fprintf(stderr, "cannot write the tally %s: %s\n", path.c_str(), strerror(errno));
    close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // A listing, and the child a death test starts, run as GoogleTest runs them.
    if (GTEST_FLAG_GET(list_tests) || !GTEST_FLAG_GET(internal_run_death_test).empty())
        return RUN_ALL_TESTS();

    std::vector<std::string> cases;
    if (!SelectedCases(&cases)) {
        fprintf(stderr, "cannot list the test cases\n");
        return 1;
    }
    void *shared = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        fprintf(stderr, "mmap: %s\n", strerror(errno));
        return 1;
    }
    volatile int *slot = static_cast<volatile int *>(shared);

    int passed = 0, skipped = 0;
    std::vector<std::string> failed;
    for (const std::string &name : cases) {
        switch (RunCase(name, slot)) {
        case kPassed: ++passed; break;
        case kSkipped: ++skipped; break;
        case kNotRun: break;
        default: failed.push_back(name); break;
        }
    }
    const int ran = passed + skipped + static_cast<int>(failed.size());
    printf("[==========] %d test case%s ran, each in a process of its own.\n", ran, ran == 1 ? "" : "s");
    printf("[  PASSED  ] %d, skipped %d, failed %zu.\n", passed, skipped, failed.size());
    for (const std::string &name : failed)
        printf("[  FAILED  ] %s\n", name.c_str());
    fflush(stdout);
    LeaveTally(passed, static_cast<int>(failed.size()), skipped);
    if (ran == 0) {
        fprintf(stderr, "no test case matches\n");
        return 1;
    }
    return failed.empty() ? 0 : 1;
}
