// printf-style formatting into a std::string.
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace pralix::mosaicor {

// Measures the text with one vsnprintf pass, then prints it into a string of that size; a
// formatting error gives an empty string.
std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass consumes args, so printing needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

}  // namespace pralix::mosaicor
