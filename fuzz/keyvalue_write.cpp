// The key=value writer over fuzzed files, keys and values. The input is a
// flag byte (bit 0: the quoting format the updater uses for its message
// file; bit 1: no file yet), the key, a NUL, the value, a NUL, then the
// file's bytes. Properties:
//   - a key or value with a line end is refused (0x0D00) and changes nothing;
//   - after a success the reader gives back the value (trimmed as the format
//     trims it, unless quoted), whichever line decides; every line without
//     the key is still there, in its order, and no other is added;
//   - a failure leaves the file as it was; no temporary copy stays beside
//     the file and nothing is left in /tmp.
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

// Blanks off both ends, then one pair of enclosing double quotes.
std::string Trimmed(std::string_view s)
{
    while (!s.empty() && Blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && Blank(s.back()))
        s.remove_suffix(1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return std::string(s);
}

// A key that a line can carry so that the reader finds it again.
bool KeyReadable(const std::string &key)
{
    return !key.empty() && key.find_first_of("=\r\n") == std::string::npos && key[0] != '#' && key[0] != ';' &&
           Trimmed(key) == key;
}

// The lines of `text` (without line ends) that do not carry `key`.
std::vector<std::string> OtherLines(const std::string &text, const std::string &key)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        size_t end = eol == std::string::npos ? text.size() : eol + 1;
        std::string line = text.substr(pos, end - pos);
        pos = end;
        std::string copy = line;
        if (QLIBCFileLineKeyMatch(copy.data(), key.c_str()))
            continue;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

int FuzzOne(const uint8_t *data, size_t size)
{
    fuzz::EnterPrivateTreeOnce("/fuzz");
    if (size < 1 || size > 8192)
        return 0;
    const bool fQuoted = data[0] & 1, fMissing = data[0] & 2;
    std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t nul1 = input.find('\0');
    size_t nul2 = nul1 == std::string_view::npos ? nul1 : input.find('\0', nul1 + 1);
    if (nul2 == std::string_view::npos)
        return 0;
    const std::string key(input.substr(0, nul1));
    const std::string value(input.substr(nul1 + 1, nul2 - nul1 - 1));
    const std::string before(fMissing ? std::string_view() : input.substr(nul2 + 1));
    unlink(kPath);
    if (!fMissing)
        fuzz::WriteFile(kPath, before);

    QLIBCErrCodeSet(0);
    const int rc = QLIBCFileSetKeyValue(kPath, key.c_str(), value.c_str(), fQuoted ? "%s=\"%s\"\n" : nullptr);
    const int err = QLIBCErrGet();
    bool fExists = false;
    const std::string after = fuzz::ReadFile(kPath, &fExists);

    FUZZ_CHECK(fuzz::LeftInTmp().empty(), "something was left in /tmp");
    FUZZ_CHECK(files::List("/fuzz") == (fExists ? std::vector<std::string>{"conf"} : std::vector<std::string>{}),
               "a temporary copy was left beside the file");
    const bool fLineEnd = (key + value).find_first_of("\r\n") != std::string::npos;
    if (fLineEnd)
        FUZZ_CHECK(rc == -1 && err == QLIBC_ERR_BAD_PARAMETER, "a line end was let in: %d 0x%04X", rc, err);
    if (rc != 1) {
        FUZZ_CHECK(rc == -1 && err != 0, "failure %d without an error recorded", rc);
        FUZZ_CHECK(fExists == !fMissing && after == before, "a failed write changed the file");
        return 0;
    }
    FUZZ_CHECK(fExists, "a successful write left no file");
    // A key that no written line can carry (a comment, an empty key) leaves
    // one line that does not carry it either, where it was written.
    std::vector<std::string> othersBefore = OtherLines(before, key), othersAfter = OtherLines(after, key);
    bool fKept = othersAfter == othersBefore;
    for (size_t i = 0;
         !fKept && !KeyReadable(key) && othersAfter.size() == othersBefore.size() + 1 && i < othersAfter.size(); i++) {
        std::vector<std::string> without = othersAfter;
        without.erase(without.begin() + long(i));
        fKept = without == othersBefore;
    }
    // An empty key is carried by every line without a key; the line end
    // added after a last line makes one of it.
    FUZZ_CHECK(fKept || key.empty(), "lines without the key changed");
    if (!KeyReadable(key))
        return 0;

    // Unquoted, the reader trims the value; an empty one reads as no value.
    const std::string expected = fQuoted ? value : Trimmed(value);
    const int want = !fQuoted && value.empty() ? 0 : int(expected.size()) + 1;
    for (int flags : {0, QLIBC_KEYVALUE_LAST_MATCH}) {
        static char buf[8192];
        buf[0] = '\0';
        int got = QLIBCFileGetKeyValue(kPath, key.c_str(), buf, sizeof(buf), flags);
        FUZZ_CHECK(got == want && (want == 0 || expected == buf),
                   "wrote [%s]=[%s], read back %d [%s] (flags %d)\n--- before ---\n%s\n--- after ---\n%s", key.c_str(),
                   value.c_str(), got, buf, flags, before.c_str(), after.c_str());
    }
    return 0;
}
