// Quoting of one shell word.
#include <cstring>
#include <string>
#include <string_view>

#include "updt_shell.h"

std::string UPDTShellQuote(std::string_view text)
{
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
    bool plain = !text.empty();
    for (char c : text) {
        if (c == '\0' || strchr(kPlain, c) == nullptr) {
            plain = false;
            break;
        }
    }
    if (plain)
        return std::string(text);

    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}
