// The updater's log lines as tests compare them. Each of its lines starts
// with "updater.c:<line> ", and the line number moves with every edit of the
// source, so tests look at the prefix without its number.
#ifndef TESTS_LOG_TEXT_H
#define TESTS_LOG_TEXT_H

#include <string>
#include <string_view>

namespace logtext {

inline constexpr std::string_view kUpdaterSource = "updater.c:";

// The source line of a message that starts with "updater.c:<line> "; "" for
// any other message.
inline std::string SourceLine(std::string_view message)
{
    if (!message.starts_with(kUpdaterSource))
        return {};
    size_t end = kUpdaterSource.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9')
        end++;
    if (end == kUpdaterSource.size() || end == message.size() || message[end] != ' ')
        return {};
    return std::string(message.substr(kUpdaterSource.size(), end - kUpdaterSource.size()));
}

// The message with that prefix written "updater.c:N " (`keep_source`) or
// taken off; any other message as it is.
inline std::string WithoutSourceLine(std::string_view message, bool keep_source)
{
    std::string line = SourceLine(message);
    if (line.empty())
        return std::string(message);
    std::string_view text = message.substr(kUpdaterSource.size() + line.size() + 1);
    return keep_source ? std::string(kUpdaterSource) + "N " + std::string(text) : std::string(text);
}

}  // namespace logtext

#endif
