// Reading the filter's option texts. Nothing here allocates: ExecuteFilter reads "-g" and "-o"
// for every image.
#include "filter_options.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace pralix::imagefilter {
namespace {

// White space as the C library's isspace sees it in the "C" locale.
bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

const char* findFlag(const char* text, const char* flag) {
    if (text == nullptr) return nullptr;
    const char* found = std::strstr(text, flag);
    return found == nullptr ? nullptr : found + std::strlen(flag);
}

int32_t parseInteger(const char* text) {
    while (isWhiteSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so that any number of
    // digits saturates instead of wrapping.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value <= kLimit) value = value * 10 + (*text - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

double parseReal(const char* text) {
    while (isWhiteSpace(*text)) ++text;
    // from_chars takes no '+' and no leading white space, and, unlike strtod, ignores the
    // process's locale: "1.5" is one and a half for every host.
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text == '+' || *text == '-') return 0.0;  // one sign only
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const std::errc error = std::from_chars(text, end, value, std::chars_format::general).ec;
    if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    if (error != std::errc()) return 0.0;
    return negative ? -value : value;
}

int32_t readTargetOption(const char* options) {
    const char* value = findFlag(options, "-t");
    return value == nullptr ? 0 : parseInteger(value);
}

ColourLayout readColourOption(const char* options) {
    const char* value = findFlag(options, "-f");
    if (value == nullptr) return ColourLayout::Unchanged;
    if (startsWithKeyword(value, "bgra")) return ColourLayout::Bgra;
    if (startsWithKeyword(value, "rgba")) return ColourLayout::Rgba;
    if (startsWithKeyword(value, "rgb")) return ColourLayout::Rgb;
    if (startsWithKeyword(value, "bgr")) return ColourLayout::Bgr;
    if (startsWithKeyword(value, "gray")) return ColourLayout::Gray;
    return ColourLayout::Unchanged;
}

double readGainOption(const char* options) {
    const char* value = findFlag(options, "-g");
    return value == nullptr ? 1.0 : parseReal(value);
}

double readOffsetOption(const char* options) {
    const char* value = findFlag(options, "-o");
    return value == nullptr ? 0.0 : parseReal(value);
}

bool startsWithKeyword(const char* text, const char* keyword) {
    for (; *keyword != '\0'; ++text, ++keyword) {
        if (lowerAscii(*text) != lowerAscii(*keyword)) return false;  // also stops at text's end
    }
    return true;
}

}  // namespace pralix::imagefilter
