// The demo program: runs one named scenario of an update in the simulated
// appliance and tells it as a person sees it. Needs root (namespaces, mounts,
// loop devices); touches nothing outside its private tree.
//
//   demo           the successful update
//   demo --list    the scenarios
//   demo NAME      one of them
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

#include "demo.h"

namespace {

void List(std::ostream &out)
{
    size_t width = 0;
    for (const demo::Scenario &s : demo::Scenarios())
        width = std::max(width, s.name.size());
    for (const demo::Scenario &s : demo::Scenarios())
        out << "  " << s.name << std::string(width - s.name.size(), ' ') << "  " << s.title << "\n";
}

void Usage(std::ostream &out)
{
    out << "usage: demo [--list | NAME]\n"
           "  Runs one update in the simulated appliance and shows what a person sees:\n"
           "  the progress, the system log, the update log, the message for the user,\n"
           "  what the run changed and what its exit status means. Without NAME: success.\n"
           "scenarios:\n";
    List(out);
}

// The terminal's columns; 0 when unknown.
size_t Columns()
{
    winsize ws{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 2) {
        Usage(std::cerr);
        return 2;
    }
    const std::string arg = argc == 2 ? argv[1] : "success";
    if (arg == "--list") {
        List(std::cout);
        return 0;
    }
    if (arg == "-h" || arg == "--help") {
        Usage(std::cout);
        return 0;
    }
    const demo::Scenario *scenario = demo::FindScenario(arg);
    if (scenario == nullptr) {
        std::cerr << "demo: no scenario \"" << arg << "\"\n";
        Usage(std::cerr);
        return 2;
    }
    try {
        // On a terminal the progress is one line, kept up to date while the
        // run goes on; elsewhere it is the whole trail, after the run.
        const bool live = isatty(STDOUT_FILENO) == 1;
        demo::PrintHeader(std::cout, *scenario, live);
        demo::Shown shown = demo::RunScenario(*scenario, live ? &std::cout : nullptr, Columns());
        demo::PrintReport(std::cout, shown);
        return 0;
    } catch (const std::exception &e) {
        std::cout.flush();
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
}
