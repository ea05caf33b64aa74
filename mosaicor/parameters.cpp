// Camera selector and parameter search of the scanner's properties and commands.
#include "parameters.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "text_compare.h"

namespace pralix::mosaicor {

namespace {

// The range from tab to carriage return also covers newline, vertical tab and form feed.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number at the start of text[0, length), as atoi reads it, saturated to int.
int64_t leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    bool negative = false;
    // One sign at most is consumed, so "+-5" stops at the "-" and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after every digit keeps the next multiplication by ten far from overflowing.
        // The cap is 2147483648, one above INT_MAX, so that "-2147483648" still comes out exactly
        // as INT_MIN.
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    return negative ? -value : value;
}

}  // namespace

CameraSelection selectCamera(const char* text, size_t cameraCount) {
    if (text == nullptr || !startsWithIgnoringCase(text, "camera")) return {};
    const char* dot = std::strchr(text, '.');
    if (dot == nullptr) return {};
    const size_t position = static_cast<size_t>(dot - text);
    // "camera3.gain" has its dot at 7 and passes; "camera12.gain" has it at 8 and is refused, so
    // cameras beyond the ninth cannot be selected this way.
    if (position != 6 && position != 7) return {};
    // The number is read from "camera" on, as far as it goes (it stops at the ".").
    const int64_t n = leadingNumber(std::string_view(text + 6, position - 6));
    // An empty or non-numeric N reads as 0 and ends here. Testing n < 1 first also keeps a
    // negative value out of the unsigned cast.
    if (n < 1 || static_cast<uint64_t>(n) > cameraCount) return {};
    return {static_cast<size_t>(n), dot + 1};
}

// Segments are tried from left to right, so the first of several equal keys wins. The returned
// pointer is not terminated at the ";", which makes length necessary to know where the value ends.
const char* findParameter(const char* text, const char* name, int* length) {
    if (length != nullptr) *length = 0;
    if (text == nullptr || *text == '\0' || name == nullptr) return nullptr;
    const std::string_view all(text);
    size_t at = 0;
    while (at < all.size() && all[at] == ' ') ++at;
    while (at < all.size()) {
        const std::string_view rest = all.substr(at);
        const size_t equals = rest.find('=');
        const size_t semicolon = rest.find(';');
        if (semicolon != std::string_view::npos && equals != std::string_view::npos &&
            semicolon < equals)
            return nullptr;
        if (equals == std::string_view::npos) {
            if (semicolon == std::string_view::npos) return nullptr;
            at += semicolon + 1;
            continue;
        }
        std::string_view key = rest.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        if (equalsIgnoringCase(key, name)) {
            // For "fifo" in "a=1; fifo=20" the second pass has at = 4 and equals = 5, giving value
            // = 10 and, with no further ";", count = 12 - 10 = 2.
            const size_t value = at + equals + 1;
            const size_t end = all.find(';', value);
            const size_t count = (end == std::string_view::npos ? all.size() : end) - value;
            if (length != nullptr)
                *length = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
            return text + value;
        }
        if (semicolon == std::string_view::npos) return nullptr;
        at += semicolon + 1;
    }
    return nullptr;
}

int parameterNumber(const char* value, int length) {
    // A negative length must not reach the cast to size_t, where it would become a huge view.
    if (value == nullptr || length <= 0) return 0;
    const int64_t n = leadingNumber(std::string_view(value, static_cast<size_t>(length)));
    // Needed because leadingNumber can return INT_MAX + 1.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

}  // namespace pralix::mosaicor
