// The value forms of "Mosaicor.ini" beyond plain texts and integers: points, paths, point lists
// and float lists.
#pragma once

#include <string>
#include <vector>

#include "ini_file.h"
#include "resampler_binding.h"

namespace pralix::mosaicor {

// The point key: key + "_x" and key + "_y", each read as a float (C atof, at most 31
// characters) with the default formatted by "%g".
FloatPair readPoint(const IniFile& ini, const std::string& section, const std::string& key,
                    float defaultX, float defaultY);

// readPoint with these defaults, then both coordinates written back with "%g" (six significant
// digits); "_y" only when "_x" was written.
void writePoint(const IniFile& ini, const std::string& section, const std::string& key,
                float defaultX, float defaultY);

// The path key (at most 1023 characters) resolved against base, the system folder. An empty
// value and an absolute one (starting with "/" or "\" or with ":" as second character) come
// back unchanged. A relative value is joined to base with the platform separator, its own "\"
// separators becoming the platform's (values written on Windows work here as well); a value
// that begins with "." is then made full and normalised ("." and ".." folded).
std::string readPath(const IniFile& ini, const std::string& section, const std::string& key,
                     const std::string& base);

// Reads the points "(x,y)" of text in order (text between them is ignored) into list and
// returns their number; a text without "(" empties the list. A "(" whose next "," comes before
// its next ")" must start "(%f,%f)": when it does not, the list is left as it was and the
// result is -(points read before it) - 1.
int parsePointList(const std::string& text, std::vector<FloatPair>& list);

// Reads floats separated by "," into list when every element is a number; otherwise (an empty
// text too) the list is left as it was. True when the list was replaced.
bool parseFloatList(const std::string& text, std::vector<float>& list);

}  // namespace pralix::mosaicor
