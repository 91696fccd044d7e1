// The key=value reader over fuzzed files and keys. The input is the key, a
// NUL, then the file's bytes. Properties:
//   - asking for the length gives what a full read gives;
//   - a value found is text of the file, without a line end or blanks at its
//     ends that its quotes do not keep, and fits a buffer of exactly its
//     length plus one but not one byte less (0x0100);
//   - an absent key records 0x2000; the file is never changed; nothing is
//     left in /tmp.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qlibc_err.h"
#include "qlibc_keyvalue.h"

namespace {

const char kPath[] = "/fuzz/conf";

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void CheckRead(const std::string &key, const std::string &file, int flags)
{
    int cbNeed = QLIBCFileGetKeyValue(kPath, key.c_str(), nullptr, 0, flags);
    static char buf[8192];
    QLIBCErrCodeSet(0);
    int got = QLIBCFileGetKeyValue(kPath, key.c_str(), buf, sizeof(buf), flags);
    FUZZ_CHECK(got == cbNeed, "length %d, read %d", cbNeed, got);
    if (got == 0) {
        FUZZ_CHECK(QLIBCErrGet() == QLIBC_ERR_NOT_FOUND, "absent key recorded 0x%04X", QLIBCErrGet());
        return;
    }
    FUZZ_CHECK(got > 0, "reading a readable file failed: 0x%04X", QLIBCErrGet());
    std::string_view value(buf);
    FUZZ_CHECK(value.size() + 1 == size_t(got), "result %d for a value of %zu bytes", got, value.size());
    FUZZ_CHECK(value.find('\n') == std::string_view::npos, "a line end in the value");
    FUZZ_CHECK(file.find(value) != std::string::npos, "a value that is not in the file: [%s]", buf);
    // Blanks at the ends survive only inside the quotes that were removed.
    if (!value.empty() && (Blank(value.front()) || Blank(value.back())))
        FUZZ_CHECK(file.find("\"" + std::string(value) + "\"") != std::string::npos, "untrimmed value [%s]", buf);

    std::string exact(size_t(got), '\x7f');
    FUZZ_CHECK(QLIBCFileGetKeyValue(kPath, key.c_str(), exact.data(), got, flags) == got, "exact buffer refused");
    FUZZ_CHECK(std::string_view(exact.c_str()) == value, "exact buffer holds another value");
    QLIBCErrCodeSet(0);
    std::string small(size_t(got), '\x7f');
    FUZZ_CHECK(QLIBCFileGetKeyValue(kPath, key.c_str(), small.data(), got - 1, flags) == -1 &&
                   QLIBCErrGet() == QLIBC_ERR_BUFFER_TOO_SMALL,
               "a buffer one byte short was not refused");
    FUZZ_CHECK(small == std::string(size_t(got), '\x7f'), "a refused buffer was written");
}

}  // namespace

int FuzzOne(const uint8_t *data, size_t size)
{
    fuzz::EnterPrivateTreeOnce("/fuzz");
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nul = input.find('\0');
    if (nul == std::string_view::npos || nul == 0 || size > 8192)
        return 0;
    const std::string key(input.substr(0, nul));
    const std::string file(input.substr(nul + 1));
    fuzz::WriteFile(kPath, file);

    CheckRead(key, file, 0);
    CheckRead(key, file, QLIBC_KEYVALUE_LAST_MATCH);

    FUZZ_CHECK(fuzz::ReadFile(kPath) == file, "the reader changed the file");
    FUZZ_CHECK(fuzz::LeftInTmp().empty(), "something was left in /tmp");
    FUZZ_CHECK(files::List("/fuzz") == std::vector<std::string>{"conf"}, "something was left beside the file");
    return 0;
}
