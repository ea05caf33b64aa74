// Fuzzes the camera selector and the name=value;name=value search of the scanner's properties and
// commands, each on a heap copy of exactly its text's size so that any read past the end shows,
// and compares their results with a plain reading of what the functions promise.
//
// Input: first byte, less '0', modulo 10: the number of cameras; then the name searched, up to
// the first line break; then the text (without a line break the whole rest is both).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "parameters.h"

namespace {

using pralix::mosaicor::CameraSelection;

[[noreturn]] void fail(const char* what, const std::string& text, const std::string& name = "") {
    std::fprintf(stderr, "%s\n  text: '%s'\n  name: '%s'\n", what, text.c_str(), name.c_str());
    std::abort();
}

// A C string on the heap with nothing after its terminator.
std::unique_ptr<char[]> heapText(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

void checkSelector(const std::string& text, size_t cameras) {
    const auto copy = heapText(text);
    const CameraSelection selection = pralix::mosaicor::selectCamera(copy.get(), cameras);
    // "camera", one character that is a digit 1 to 9 within the count, then the first ".".
    const std::string_view visible(copy.get());
    const bool expected = visible.size() >= 8 && sameIgnoringCase(visible.substr(0, 6), "camera") &&
                          visible.find('.') == 7 && visible[6] >= '1' && visible[6] <= '9' &&
                          static_cast<size_t>(visible[6] - '0') <= cameras;
    if (static_cast<bool>(selection) != expected) fail("selection differs from the rule", text);
    if (!selection) {
        if (selection.number != 0) fail("no selection with a number", text);
        return;
    }
    if (selection.number < 1 || selection.number > cameras) fail("camera out of range", text);
    if (selection.number != static_cast<size_t>(visible[6] - '0')) fail("wrong camera", text);
    if (selection.rest != copy.get() + 8) fail("rest is not after the first \".\"", text);
}

// What findParameter promises, read plainly: the segments between ";" in turn, each a key up to
// its first "=" and a value up to the segment's end; a segment without "=" ends the search.
const char* expectedParameter(const char* text, std::string_view name) {
    const std::string_view all(text);
    if (all.empty()) return nullptr;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = std::min(all.find(';', start), all.size());
        const std::string_view segment = all.substr(start, end - start);
        const size_t equals = segment.find('=');
        if (equals == std::string_view::npos) return nullptr;
        if (sameIgnoringCase(trimBlanks(segment.substr(0, equals)), name))
            return text + start + equals + 1;
        start = end + 1;
    }
    return nullptr;
}

void checkParameter(const std::string& text, const std::string& name) {
    const auto copy = heapText(text);
    const auto nameCopy = heapText(name);
    int length = -1;
    const char* value = pralix::mosaicor::findParameter(copy.get(), nameCopy.get(), &length);
    if (value != pralix::mosaicor::findParameter(copy.get(), nameCopy.get(), nullptr))
        fail("the result depends on the length pointer", text, name);
    if (value != expectedParameter(copy.get(), nameCopy.get()))
        fail("found value differs from the rule", text, name);
    if (value == nullptr) {
        if (length != 0) fail("nothing found, yet a length", text, name);
        return;
    }
    const size_t visible = std::strlen(copy.get());
    if (value <= copy.get() || value > copy.get() + visible) fail("value outside the text", text, name);
    if (value[-1] != '=') fail("value does not follow \"=\"", text, name);
    const size_t end = std::string_view(value).find(';');
    const size_t expectedLength = end == std::string_view::npos ? std::strlen(value) : end;
    if (length < 0 || static_cast<size_t>(length) != expectedLength)
        fail("value length is not up to \";\" or the end", text, name);
    // The number of exactly the value's characters (a copy without terminator shows overreads).
    auto bare = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    std::memcpy(bare.get(), value, static_cast<size_t>(length));
    (void)pralix::mosaicor::parameterNumber(bare.get(), length);
}

// Decimal value of the start of text as atoi reads it, saturated to int.
int expectedNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1LL << 40) value = 1LL << 40;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void checkNumber(const std::string& text) {
    // Exactly text.size() bytes, no terminator.
    auto bare = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(bare.get(), text.data(), text.size());
    const int length = static_cast<int>(text.size());
    if (pralix::mosaicor::parameterNumber(bare.get(), length) != expectedNumber(text))
        fail("number differs from the rule", text);
    for (const int shorter : {0, -1, INT_MIN}) {
        if (pralix::mosaicor::parameterNumber(bare.get(), shorter) != 0)
            fail("a length of zero or less gave a number", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const size_t cameras = static_cast<uint8_t>(data[0] - '0') % 10;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = rest.find('\n');
    const std::string name = split == std::string::npos ? rest : rest.substr(0, split);
    const std::string text = split == std::string::npos ? rest : rest.substr(split + 1);
    checkSelector(name, cameras);
    checkSelector(text, cameras);
    checkParameter(text, name);
    checkNumber(text);
    checkNumber(name);
    if (pralix::mosaicor::selectCamera(nullptr, cameras) ||
        pralix::mosaicor::findParameter(nullptr, name.c_str(), nullptr) != nullptr ||
        pralix::mosaicor::findParameter(text.c_str(), nullptr, nullptr) != nullptr)
        fail("a null text or name found something", text, name);
    return 0;
}
