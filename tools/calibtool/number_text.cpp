// Reading decimal numbers with std::from_chars: no locale, no hexadecimal, nothing after them.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace pralix::calibtool {

bool parseNumber(const std::string& text, double* value) {
    const char* first = text.c_str();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;  // one sign only
    }
    double number = 0.0;
    const auto [end, error] = std::from_chars(first, last, number, std::chars_format::general);
    if (end != last || first == last) return false;
    if (error == std::errc::result_out_of_range) {
        // Beyond double: too large is refused, too small is (nearly) zero.
        number = std::strtod(first, nullptr);
        if (std::isinf(number)) return false;
    } else if (error != std::errc()) {
        return false;
    }
    if (!std::isfinite(number) || std::fabs(number) > double(std::numeric_limits<float>::max()))
        return false;
    *value = number;
    return true;
}

bool parseNumber(const std::string& text, float* value) {
    double number = 0;
    if (!parseNumber(text, &number)) return false;
    *value = float(number);
    return true;
}

}  // namespace pralix::calibtool
