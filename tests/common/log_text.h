// The updater's log lines as tests compare them. Each of its lines starts
// with "updater.c:<line> ", and the line number moves with every edit of the
// source, so tests look at the prefix without its number.
#ifndef TESTS_LOG_TEXT_H
#define TESTS_LOG_TEXT_H

#include <string>
#include <string_view>

namespace logtext {

inline constexpr std::string_view kUpdaterSource = "updater.c:";
// The reboot replacement's lines name a source of their own.
inline constexpr std::string_view kRebootSource = "updater_reboot.c:";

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

// The message with that prefix written "updater.c:N " (`keep_source`) or
// taken off; any other message as it is.
inline std::string WithoutSourceLine(std::string_view message, bool keep_source,
                                     std::string_view source = kUpdaterSource)
{
    std::string line = SourceLine(message, source);
    if (line.empty())
        return std::string(message);
    std::string_view text = message.substr(source.size() + line.size() + 1);
    return keep_source ? std::string(source) + "N " + std::string(text) : std::string(text);
}

}  // namespace logtext

#endif
