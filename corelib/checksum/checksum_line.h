// Internal to the checksum verifier: the fields of a line and their numbers.
#ifndef QLIBC_CHECKSUM_LINE_H
#define QLIBC_CHECKSUM_LINE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// Each line is read into a buffer of this size: a longer line comes in
// pieces, each a line of its own.
inline constexpr int kChecksumLineSize = 512;
// Longest number field or tag, and longest name; a longer field is cut there
// and its remaining characters are the next field.
inline constexpr size_t kChecksumNumberMax = 15;
inline constexpr size_t kChecksumNameMax = 255;
// Paths are built in buffers of this size (a path of 255 characters fits).
inline constexpr size_t kChecksumPathSize = 256;

// Reads the next field of `line` from *pPos: spaces and tabs are skipped,
// then up to `cchMax` characters up to a space, tab, LF or the end. Empty
// when the line has no field left.
inline std::string_view ChecksumFieldNext(std::string_view line, size_t *pPos, size_t cchMax)
{
    size_t pos = *pPos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    size_t start = pos;
    while (pos < line.size() && pos - start < cchMax && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\n')
        ++pos;
    *pPos = pos;
    return line.substr(start, pos - start);
}

// A number field as a signed 32-bit number: leading blanks and a sign
// allowed, reading stops at the first non-digit, no digits give 0, and a
// value beyond the range is held at its limit.
inline int32_t ChecksumFieldNumber(std::string_view field)
{
    size_t pos = 0;
    while (pos < field.size() && (field[pos] == ' ' || (field[pos] >= '\t' && field[pos] <= '\r')))
        ++pos;
    bool fNegative = false;
    if (pos < field.size() && (field[pos] == '+' || field[pos] == '-'))
        fNegative = field[pos++] == '-';
    int64_t value = 0;
    const int64_t limit = fNegative ? -int64_t(INT32_MIN) : INT32_MAX;
    for (; pos < field.size() && field[pos] >= '0' && field[pos] <= '9'; ++pos) {
        value = value * 10 + (field[pos] - '0');
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int32_t>(fNegative ? -value : value);
}

#endif
