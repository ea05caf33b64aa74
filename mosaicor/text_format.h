// printf-style formatting into a std::string, for the driver's message lines.
#pragma once

#include <string>

namespace pralix::mosaicor {

// The text that printf would print for format and the arguments.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pralix::mosaicor
