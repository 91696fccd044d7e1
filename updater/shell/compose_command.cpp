// Composes a command text into a fixed buffer, every %s as one quoted word.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <string>

#include "shell.h"
#include "updt_shell.h"

namespace {

// The text composed so far, refusing to grow past the caller's buffer.
class Composer {
public:
    Composer(char *szOut, size_t cbOut) : out_(szOut), cb_(cbOut) {}

    bool Append(const char *p, size_t n)
    {
        if (cb_ == 0 || n >= cb_ - len_)
            return false;
        memcpy(out_ + len_, p, n);
        len_ += n;
        out_[len_] = '\0';
        return true;
    }

    // One conversion of a number or a character through snprintf, straight
    // into the room left, so that it is refused only when the whole text
    // would not fit. The spec is one conversion cut out of the caller's
    // format, which the compiler checked at the call, and `value` has the type
    // its length modifier names: the only format of the program that is not a
    // literal.
    template <typename T>
    bool Format(const char *szSpec, T value)
    {
        if (cb_ == 0)
            return false;
        const size_t cbRoom = cb_ - len_;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = snprintf(out_ + len_, cbRoom, szSpec, value);
#pragma GCC diagnostic pop
        if (n < 0 || static_cast<size_t>(n) >= cbRoom) {
            out_[len_] = '\0';
            return false;
        }
        len_ += static_cast<size_t>(n);
        return true;
    }

private:
    char *out_;
    size_t cb_;
    size_t len_ = 0;
};

enum class Length {
    None,
    HH,
    H,
    L,
    LL,
    Z,
    J,
    T
};

// Takes the argument of one integer conversion with its length modifier.
bool FormatInteger(Composer &out, const char *szSpec, Length len, bool fSigned, va_list &ap)
{
    if (fSigned) {
        switch (len) {
        case Length::L: return out.Format(szSpec, va_arg(ap, long));
        case Length::LL: return out.Format(szSpec, va_arg(ap, long long));
        case Length::Z: return out.Format(szSpec, va_arg(ap, ssize_t));
        case Length::J: return out.Format(szSpec, va_arg(ap, intmax_t));
        case Length::T: return out.Format(szSpec, va_arg(ap, ptrdiff_t));
        default: return out.Format(szSpec, va_arg(ap, int));
        }
    }
    switch (len) {
    case Length::L: return out.Format(szSpec, va_arg(ap, unsigned long));
    case Length::LL: return out.Format(szSpec, va_arg(ap, unsigned long long));
    case Length::Z: return out.Format(szSpec, va_arg(ap, size_t));
    case Length::J: return out.Format(szSpec, va_arg(ap, uintmax_t));
    case Length::T: return out.Format(szSpec, va_arg(ap, ptrdiff_t));
    default: return out.Format(szSpec, va_arg(ap, unsigned int));
    }
}

bool Compose(Composer &out, const char *szFormat, va_list &ap)
{
    const char *p = szFormat;
    while (*p != '\0') {
        const char *pct = strchr(p, '%');
        if (pct == nullptr)
            return out.Append(p, strlen(p));
        if (!out.Append(p, static_cast<size_t>(pct - p)))
            return false;

        // One conversion: flags, width, precision, length, conversion.
        const char *q = pct + 1;
        if (*q == '%') {
            if (!out.Append("%", 1))
                return false;
            p = q + 1;
            continue;
        }
        q += strspn(q, "-+ #0");
        q += strspn(q, "0123456789");
        if (*q == '.') {
            ++q;
            q += strspn(q, "0123456789");
        }
        Length len = Length::None;
        if (q[0] == 'h' && q[1] == 'h') {
            len = Length::HH;
            q += 2;
        } else if (q[0] == 'l' && q[1] == 'l') {
            len = Length::LL;
            q += 2;
        } else if (*q == 'h' || *q == 'l' || *q == 'z' || *q == 'j' || *q == 't') {
            len = *q == 'h'   ? Length::H
                  : *q == 'l' ? Length::L
                  : *q == 'z' ? Length::Z
                  : *q == 'j' ? Length::J
                              : Length::T;
            ++q;
        }
        char conv = *q;
        if (conv == '\0')
            return false;
        std::string spec(pct, static_cast<size_t>(q - pct + 1));

        bool ok;
        switch (conv) {
        case 's': {
            // The whole argument is one word: no width or precision may cut it.
            if (spec != "%s")
                return false;
            const char *s = va_arg(ap, const char *);
            std::string word = UPDTShellQuote(s != nullptr ? s : "");
            ok = out.Append(word.data(), word.size());
            break;
        }
        case 'd':
        case 'i': ok = FormatInteger(out, spec.c_str(), len, true, ap); break;
        case 'u':
        case 'x':
        case 'X':
        case 'o': ok = FormatInteger(out, spec.c_str(), len, false, ap); break;
        case 'c': {
            // A zero byte would end the text there and run what comes before
            // it as the whole command.
            const int c = va_arg(ap, int);
            ok = len == Length::None && static_cast<unsigned char>(c) != '\0' && out.Format(spec.c_str(), c);
            break;
        }
        default: return false;
        }
        if (!ok)
            return false;
        p = q + 1;
    }
    return true;
}

}  // namespace

bool ShellComposeV(char *szCmd, size_t cbCmd, const char *szFormat, va_list ap)
{
    if (szCmd == nullptr || cbCmd == 0)
        return false;
    szCmd[0] = '\0';
    if (szFormat == nullptr)
        return false;
    Composer out(szCmd, cbCmd);
    va_list args;
    va_copy(args, ap);
    bool ok = Compose(out, szFormat, args);
    va_end(args);
    if (!ok)
        szCmd[0] = '\0';
    return ok;
}

bool UPDTComposeCommand(char *szCmd, size_t cbCmd, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    bool ok = ShellComposeV(szCmd, cbCmd, szFormat, ap);
    va_end(ap);
    return ok;
}
