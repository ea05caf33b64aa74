// The grid of the assembled image: band size, cell offsets, sizing, and the pass-through scans.
//
// The assembled image has one column of cells per member camera, left to right in list order,
// and one band of cells per scan, top to bottom. A cell is as wide as its camera's output and
// a band as high as the highest output; rows are packed with the first camera's pixel size.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "driver_binding.h"
#include "scanner.h"
#include "text_format.h"

namespace pralix::mosaicor {

ImageSize Scanner::bandSize() const {
    ImageSize band;
    for (const auto& camera : cameras) {
        const ImageSize output = camera->outputSize();
        band.width += output.width;
        band.height = std::max(band.height, output.height);
    }
    return band;
}

size_t Scanner::cellOffset(unsigned scan, unsigned cameraIndex) const {
    const size_t band = static_cast<size_t>(std::max<int64_t>(bandSize().height, 0));
    const size_t lastScan = scans > 0 ? static_cast<size_t>(scans) - 1 : 0;
    const size_t row = std::min<size_t>(scan, lastScan) * band;
    const size_t bpp = static_cast<size_t>(std::max(bytesPerPixel, 0));
    size_t column = 0;
    for (size_t j = 0; j < cameraIndex && j < cameras.size(); ++j)
        column += static_cast<size_t>(std::max<int64_t>(cameras[j]->outputSize().width, 0));
    return (row * static_cast<size_t>(std::max(width, 0)) + column) * bpp;
}

bool Scanner::setScans(unsigned n) {
    scans = n == 0 ? 1 : static_cast<int32_t>(std::min<unsigned>(n, INT32_MAX));
    const ImageSize band = bandSize();
    const int64_t totalHeight = static_cast<int64_t>(scans) * band.height;
    if (cameras.empty()) {
        width = 0;
        height = 0;
        return true;
    }
    bytesPerPixel = cameras.front()->bytesPerPixel;
    const auto size = mosaicor::imageBytes(band.width, totalHeight, bytesPerPixel);
    // Width and height stay 0 when they or the byte count do not fit: nobody may read rows
    // of an image of that size.
    width = size ? static_cast<int32_t>(band.width) : 0;
    height = size ? static_cast<int32_t>(totalHeight) : 0;
    if (size && image && static_cast<uint32_t>(imageSize) == *size) return true;
    image.reset();
    if (size) image = allocateBytes(*size, false);
    if (image) {
        imageSize = static_cast<int32_t>(*size);
        return true;
    }
    // The byte count in decimal megabytes; computed in floating point so that a size beyond
    // 32 bits is shown as it is.
    const double megabytes = static_cast<double>(band.width) * static_cast<double>(totalHeight) *
                             static_cast<double>(bytesPerPixel) / 1000000.0;
    if (driver != nullptr) {
        driver->message(formatText("%s: final image too big, (%lldx%lld) %d bit - %.1f MB\n",
                                   name.c_str(), static_cast<long long>(band.width),
                                   static_cast<long long>(totalHeight), bytesPerPixel * 8,
                                   megabytes));
    }
    return false;
}

namespace {

// Decimal value of a piece: leading white space, an optional sign, digits; no digits give 0.
// Saturates instead of overflowing.
int64_t pieceValue(const std::string& piece) {
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (piece[i] - '0'), INT64_MAX / 16);
    return negative ? -value : value;
}

}  // namespace

size_t Scanner::setPassThru(const std::string& text) {
    passThru.clear();
    if (text.empty() || text == "-") return 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const int64_t v = pieceValue(text.substr(start, comma - start));
        if (std::llabs(v) <= scans)
            passThru.push_back(static_cast<int32_t>(v < 0 ? v + scans + 1 : v));
        if (comma == std::string::npos || comma + 1 == text.size()) break;
        start = comma + 1;
    }
    return passThru.size();
}

}  // namespace pralix::mosaicor
