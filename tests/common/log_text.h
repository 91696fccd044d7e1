// The updater's log lines as tests compare them. Each of its lines starts
// with "updater.c:<line> " (the reboot replacement's with
// "updater_reboot.c:<line> "), and some carry further source lines after a
// name ("UPDTExecute(<line>): ...", "boot/boot_lock(<line>)",
// "updater.c:<line>(<name>) "). These numbers move with every edit of the
// source, so tests compare the lines in a form without them (LogForm).
#ifndef TESTS_LOG_TEXT_H
#define TESTS_LOG_TEXT_H

#include <string>
#include <string_view>

namespace logtext {

inline constexpr std::string_view kUpdaterSource = "updater.c:";
// The reboot replacement's lines name a source of their own.
inline constexpr std::string_view kRebootSource = "updater_reboot.c:";

// How a test writes a log line to compare it.
struct LogForm {
    bool priority = false;  // the severity and a blank first: "3 ..."
    bool source = false;    // the head "updater.c:<line> " written "updater.c:N " (else taken off)
    bool lines = false;     // the other source lines written N too: "Name(<line>)" as "Name(N)",
                            // "updater.c:<line>(" as "updater.c:N("
};

// The source line of a message that starts with "updater.c:<line> " (or
// another `source`); "" for any other message.
inline std::string SourceLine(std::string_view message, std::string_view source = kUpdaterSource)
{
    if (!message.starts_with(source))
        return {};
    size_t end = source.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9')
        end++;
    if (end == source.size() || end == message.size() || message[end] != ' ')
        return {};
    return std::string(message.substr(source.size(), end - source.size()));
}

namespace detail {

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsNameChar(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '/' || c == '.';
}

// `text` with the number of "updater.c:<line>(" at its start and of every
// "(<line>)" right after a name written N.
inline std::string WithoutInnerLines(std::string text)
{
    if (text.starts_with(kUpdaterSource)) {
        size_t end = kUpdaterSource.size();
        while (end < text.size() && IsDigit(text[end]))
            end++;
        if (end > kUpdaterSource.size() && end < text.size() && text[end] == '(')
            text.replace(kUpdaterSource.size(), end - kUpdaterSource.size(), "N");
    }
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t end = open + 1;
        while (end < text.size() && IsDigit(text[end]))
            end++;
        if (open > 0 && IsNameChar(text[open - 1]) && end > open + 1 && end < text.size() && text[end] == ')')
            text.replace(open + 1, end - open - 1, "N");
    }
    return text;
}

}  // namespace detail

// A message in `form` (its priority aside, which only the caller knows):
// the head of the updater or of the reboot replacement written
// "updater.c:N " or taken off, and with `form.lines` the other source lines
// written N. Any other message stays as it is but for those lines.
inline std::string Written(std::string_view message, const LogForm &form)
{
    std::string text(message);
    for (std::string_view source : {kUpdaterSource, kRebootSource}) {
        std::string line = SourceLine(message, source);
        if (line.empty())
            continue;
        std::string_view rest = message.substr(source.size() + line.size() + 1);
        text = form.source ? std::string(source) + "N " + std::string(rest) : std::string(rest);
        break;
    }
    return form.lines ? detail::WithoutInnerLines(text) : text;
}

}  // namespace logtext

#endif
