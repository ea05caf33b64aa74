// Points, paths, point lists and float lists of the configuration file.
#include "config_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "paths.h"
#include "text_format.h"

namespace pralix::mosaicor {

namespace {

// The default goes through the same text form as a stored value, so it is cut to six significant
// digits: 1234.567 comes back as 1234.57. Text that does not start with a number gives 0, not the
// default.
float readFloat(const IniFile& ini, const std::string& section, const std::string& key,
                float defaultValue) {
    const std::string text = ini.readString(section, key, formatText("%g", defaultValue), 31);
    return static_cast<float>(std::atof(text.c_str()));
}

}  // namespace

FloatPair readPoint(const IniFile& ini, const std::string& section, const std::string& key,
                    float defaultX, float defaultY) {
    return {readFloat(ini, section, key + "_x", defaultX),
            readFloat(ini, section, key + "_y", defaultY)};
}

void writePoint(const IniFile& ini, const std::string& section, const std::string& key,
                float defaultX, float defaultY) {
    // Both coordinates are read before either is written, so values already in the file survive,
    // only reformatted.
    const FloatPair point = readPoint(ini, section, key, defaultX, defaultY);
    if (ini.writeString(section, key + "_x", formatText("%g", point.first)))
        ini.writeString(section, key + "_y", formatText("%g", point.second));
}

std::string readPath(const IniFile& ini, const std::string& section, const std::string& key,
                     const std::string& base) {
    const std::string value = ini.readString(section, key, "", 1023);
    // The empty case must leave here, since value[0] is examined below.
    if (value.empty() || isAbsolutePath(value)) return value;
    std::string relative = value;
    // Either separator, written on either system, becomes this system's.
    for (char& c : relative) {
        if (c == '\\' || c == '/') c = kPathSeparator;
    }
    const std::string joined = joinPath(base, relative);
    // Only the first character decides: "./a" and "../a" go through fullPath, "sub/../a" does not.
    return value[0] == '.' ? fullPath(joined) : joined;
}

int parsePointList(const std::string& text, std::vector<FloatPair>& list) {
    // Collected apart from list, so that the early return below leaves the caller's points
    // untouched.
    std::vector<FloatPair> points;
    size_t position = 0;
    while (true) {
        const size_t open = text.find('(', position);
        if (open == std::string::npos) break;
        const size_t comma = text.find(',', open);
        const size_t close = text.find(')', open);
        // In "(1,2) (a) (3,4)" the comma found for "(a)" lies beyond its ")", so that group is
        // skipped and the result is 2.
        if (comma != std::string::npos && close != std::string::npos && comma < close) {
            float x = 0.0f;
            float y = 0.0f;
            // The extra -1 keeps a failure at the first point (-1) apart from an empty list (0);
            // after two good points it gives -3.
            if (std::sscanf(text.c_str() + open, "(%f,%f)", &x, &y) != 2)
                return -static_cast<int>(points.size()) - 1;
            points.emplace_back(x, y);
        }
        // Without this exit npos + 1 would wrap to 0 and the search would start over endlessly.
        if (close == std::string::npos) break;
        position = close + 1;
    }
    list = std::move(points);
    return static_cast<int>(list.size());
}

bool parseFloatList(const std::string& text, std::vector<float>& list) {
    std::vector<float> values;
    const char* element = text.c_str();
    while (true) {
        float value = 0.0f;
        // %f skips leading blanks and stops after the number, so "1, 2.5mm" gives 1 and 2.5, while
        // "1," fails at the empty last element.
        if (std::sscanf(element, "%f", &value) != 1) return false;
        values.push_back(value);
        element = std::strchr(element, ',');
        if (element == nullptr) break;
        ++element;
    }
    list = std::move(values);
    return true;
}

}  // namespace pralix::mosaicor
