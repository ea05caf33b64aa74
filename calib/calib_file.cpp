// The calibration file loader: sections, keys, integer and float-list values.
#include "calib_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pralix::calib {
namespace {

enum class Section { None, System, Calib, Pin };

// Blanks around a line, a key or a value are the space and the carriage return; at the end of a
// line also the line feed. A tab is not a blank, so a key next to a tab stays unrecognised.
bool isLeadingBlank(char c) { return c == ' ' || c == '\r'; }
bool isTrailingBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

std::string_view trimTrailing(std::string_view s) {
    while (!s.empty() && isTrailingBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimTrailing(s);
    while (!s.empty() && isLeadingBlank(s.front())) s.remove_prefix(1);
    return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return true;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer: leading white space, optional sign, digits; reading stops at the first
// other character, no digits give 0. Values beyond 32 bits saturate instead of overflowing.
int32_t parseInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            value = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        }
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// One field of a list: a decimal floating-point number with "." as decimal point, after leading
// white space; reading stops at the first character that cannot continue the number, and an
// empty or non-numeric field gives 0. Independent of the process locale. Magnitudes beyond the
// float range give an infinity, those below it 0, as strtof does.
float parseFloat(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) return 0.0f;  // no second sign
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    float value = 0.0f;
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Over- or underflow: the sign of the exponent tells which.
        std::string_view number(first, static_cast<size_t>(end - first));
        size_t e = number.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (ec != std::errc()) {
        value = 0.0f;
    }
    return negative ? -value : value;
}

// A list value: one more number than it has ";" characters.
std::vector<float> parseList(std::string_view value) {
    std::vector<float> numbers;
    numbers.reserve(static_cast<size_t>(std::count(value.begin(), value.end(), ';')) + 1);
    while (true) {
        size_t semicolon = value.find(';');
        numbers.push_back(parseFloat(value.substr(0, semicolon)));
        if (semicolon == std::string_view::npos) break;
        value.remove_prefix(semicolon + 1);
    }
    return numbers;
}

void setIdentity(CalibMatrix* pose) {
    static constexpr CalibMatrix identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    *pose = identity;
}

void releasePolynomial(Calib* calib) {
    std::free(calib->poly);
    calib->poly = nullptr;
    calib->polyCount = 0;
}

// Stores a "Polynomial" list: an even number of values becomes the coefficient pairs, replacing
// an earlier list; an odd number leaves the calibration without a polynomial.
void storePolynomial(Calib* calib, const std::vector<float>& values) {
    releasePolynomial(calib);
    if (values.size() % 2 != 0) return;
    size_t pairs = values.size() / 2;
    if (pairs > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    auto* storage = static_cast<float*>(std::malloc(values.size() * sizeof(float)));
    if (storage == nullptr) throw std::bad_alloc();
    std::memcpy(storage, values.data(), values.size() * sizeof(float));
    calib->poly = storage;
    calib->polyCount = static_cast<int32_t>(pairs);
}

enum class LineResult { Continue, Stop };

LineResult applyKey(Section section, std::string_view key, std::string_view value, Calib* calib,
                    CalibMatrix* pose) {
    // Copies a list of exactly count values into target; any other count stops the reading.
    auto storeExact = [&](float* target, size_t count) {
        std::vector<float> numbers = parseList(value);
        if (numbers.size() != count) return LineResult::Stop;
        std::memcpy(target, numbers.data(), count * sizeof(float));
        return LineResult::Continue;
    };
    if (section == Section::Calib) {
        if (equalsIgnoreCase(key, "Model")) {
            calib->model = parseInt(value);
        } else if (equalsIgnoreCase(key, "PixDin")) {
            return storeExact(calib->pixDin, 9);
        } else if (equalsIgnoreCase(key, "Order")) {
            calib->order = parseInt(value);
        } else if (equalsIgnoreCase(key, "Polynomial")) {
            storePolynomial(calib, parseList(value));
        } else if (equalsIgnoreCase(key, "DinBox")) {
            return storeExact(calib->dinBox, 4);
        }
    } else if (section == Section::Pin) {
        if (equalsIgnoreCase(key, "PinObj")) return storeExact(pose->m, 9);
    }
    return LineResult::Continue;
}

}  // namespace

int loadCalibFile(const char* path, Calib* calib, CalibMatrix* pose) {
    if (path == nullptr || calib == nullptr || pose == nullptr) return 0;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) return 0;

    std::memset(calib, 0, sizeof(*calib));
    setIdentity(pose);

    Section section = Section::None;
    bool sawHeader = false;
    std::string line;
    // Lines are read whole, whatever their length, so a long line is never cut into two lines
    // that would parse differently.
    while (std::getline(file, line)) {
        std::string_view header = trimTrailing(line);
        if (!header.empty() && header.front() == '[') {
            Section found = equalsIgnoreCase(header, "[System]") ? Section::System
                            : equalsIgnoreCase(header, "[Calib]") ? Section::Calib
                            : equalsIgnoreCase(header, "[Pin]")   ? Section::Pin
                                                                  : Section::None;
            if (found != Section::None) {
                section = found;
                sawHeader = true;
                continue;
            }
        }
        std::string_view text = trim(line);
        size_t equals = text.find('=');
        if (text.empty() || equals == std::string_view::npos) continue;
        std::string_view key = trim(text.substr(0, equals));
        std::string_view value = trim(text.substr(equals + 1));
        if (value.empty()) continue;
        // A malformed matrix or box makes the file unusable: what was read stays, but the file is
        // not reported as a calibration.
        if (applyKey(section, key, value, calib, pose) == LineResult::Stop) return 0;
    }

    bool hasPolynomial = calib->poly != nullptr;
    bool agrees = (calib->model == 0 && !hasPolynomial) || (calib->model == 3 && hasPolynomial);
    return sawHeader && agrees ? 1 : 0;
}

}  // namespace pralix::calib
