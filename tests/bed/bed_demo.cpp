// Builds one simulated appliance with a plausible patch in /volume1/upd@te,
// runs the updater once as /volume1/upd@te/updater with no options, and
// prints what it reported: the progress trail, the system log and the update
// log. Needs root (namespaces, mounts, loop devices); touches nothing outside
// its private tree.
#include <cstdio>
#include <exception>

#include "bed.h"

int main()
{
    try {
        bed::Appliance app;
        bed::Patch().Build(app);
        bed::Result r = app.Run(bed::RunOptions{});

        printf("== Progress trail (/tmp/update.progress, every value written)\n");
        for (const std::string &p : r.progress)
            printf("%s\n", p.c_str());
        printf("\n== System log (priority, message)\n");
        static const char *kLevels[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
        for (const bed::LogLine &l : r.syslog)
            printf("%-7s %s\n", l.priority >= 0 && l.priority < 8 ? kLevels[l.priority] : "?", l.message.c_str());
        printf("\n== Update log (/var/log/qiraupdate.log)\n");
        printf("%s", app.Read("/var/log/qiraupdate.log").c_str());
        printf("\n== Exit status: %d%s\n", r.exited ? r.status : -1, r.exited ? "" : " (killed by a signal)");
        return 0;
    } catch (const std::exception &e) {
        fprintf(stderr, "bed_demo: %s\n", e.what());
        return 1;
    }
}
