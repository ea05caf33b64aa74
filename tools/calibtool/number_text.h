// The one reader of numbers of calibtool: command arguments, option values and standard input.
#pragma once

#include <string>

namespace pralix::calibtool {

// An optional sign and a decimal number (digits with an optional point and exponent), read the
// same in every locale. Refused (false): anything else in the text, "nan" and "inf",
// hexadecimal, and numbers beyond float's range. Numbers too small for float become the
// nearest float (down to 0), as in a file.
bool parseNumber(const std::string& text, float* value);

// The same rules, the value kept in double precision (still within float's range).
bool parseNumber(const std::string& text, double* value);

}  // namespace pralix::calibtool
