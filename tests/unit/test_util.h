// A temporary directory for unit tests that run outside the private tree;
// files.h reads and writes the files.
#ifndef TEST_UTIL_H
#define TEST_UTIL_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/updt-unit-XXXXXX";
        char *made = mkdtemp(tmpl.data());
        if (made == nullptr)
            abort();
        root_ = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

#endif
