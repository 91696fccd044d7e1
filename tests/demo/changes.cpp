// What a run changed: the files of the boot partitions and of the upgrade
// directory before and after it.
#include <filesystem>
#include <set>
#include <system_error>

#include "demo.h"
#include "files.h"

namespace demo {

namespace {

// Every file below `top` (host path): path relative to it -> bytes; a
// symbolic link as "-> " and its target, never followed.
Files Tree(const std::string &top)
{
    namespace fs = std::filesystem;
    Files found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path &path = it->path();
        const std::string rel = path.lexically_relative(top).string();
        if (it->is_symlink(ec))
            found[rel] = "-> " + fs::read_symlink(path, ec).string();
        else if (it->is_regular_file(ec))
            found[rel] = files::Read(path.string());
    }
    return found;
}

}  // namespace

View Look(bed::Appliance &app, const std::string &upgrade_dir)
{
    return {app.FilesOnDevice("qiraboot2"), app.FilesOnDevice("qiraboot1"), Tree(app.Path(upgrade_dir))};
}

std::vector<Change> Compare(const Files &before, const Files &after, const std::string &quiet)
{
    std::set<std::string> paths;
    for (const auto &[path, bytes] : before)
        paths.insert(path);
    for (const auto &[path, bytes] : after)
        paths.insert(path);

    std::vector<Change> changes;
    for (const std::string &path : paths) {
        Change c{path};
        if (auto it = before.find(path); it != before.end())
            c.before = &it->second;
        if (auto it = after.find(path); it != after.end())
            c.after = &it->second;
        c.mark = !c.before ? "new" : !c.after ? "removed" : *c.before == *c.after ? "as before" : "changed";
        changes.push_back(c);
    }
    // A file that left and one that came with the same bytes: moved.
    for (Change &gone : changes) {
        if (gone.mark != "removed")
            continue;
        for (Change &came : changes) {
            if (came.mark == "new" && *came.after == *gone.before) {
                gone.mark = "moved to " + came.path;
                came.mark = "moved from " + gone.path;
                break;
            }
        }
    }
    if (quiet.empty())
        return changes;
    std::vector<Change> shown;
    for (Change &c : changes)
        if (!c.path.starts_with(quiet) || !(c.mark == "as before" || c.mark == "new"))
            shown.push_back(std::move(c));
    return shown;
}

}  // namespace demo
