// Reading the filter's option texts: flags found anywhere in free text, and their values.
#pragma once

#include <cstdint>

namespace pralix::imagefilter {

// How the reference image is read and converted, from the "-f" colour keyword.
enum class ColourLayout { Unchanged, Bgra, Rgba, Rgb, Bgr, Gray };

// The first occurrence of the two-character flag (e.g. "-t") anywhere in text, as a pointer to
// the character right after it; null when text is null or has no such flag.
const char* findFlag(const char* text, const char* flag);

// The decimal integer at text: leading white space, an optional sign, then digits up to the
// first other character. No digits gives 0; values beyond 32 bits saturate.
int32_t parseInteger(const char* text);

// The decimal floating-point number at text, leading white space allowed, read the same in every
// locale. No number gives 0; a number beyond the range of double gives NaN, which every range
// test refuses.
double parseReal(const char* text);

// "-t": the target value, 0 when absent (0 stands for the reference's largest value).
int32_t readTargetOption(const char* options);

// "-f": the colour keyword right after the flag (no blank skipped), case-insensitive, tested in
// the order bgra, rgba, rgb, bgr, gray so that a four-letter keyword is never taken for a
// three-letter one. Anything else, or no flag, reads the reference unchanged.
ColourLayout readColourOption(const char* options);

// "-g" and "-o": gain (default 1.0) and offset (default 0.0) of one ExecuteFilter call.
double readGainOption(const char* options);
double readOffsetOption(const char* options);

// Case-insensitive comparison of text with keyword over the keyword's length only, so a longer
// word that begins with the keyword matches too; a shorter text does not.
bool startsWithKeyword(const char* text, const char* keyword);

}  // namespace pralix::imagefilter
