// Scaling and JPEG encoding for the live view (libturbojpeg).
#include "live_image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace pralix::host {

namespace {

// Turns a full-size image into a small one by averaging a few samples per output pixel, then
// compresses such an image to JPEG in memory. scaleToWidth fixes the output size and the sample
// columns first and then walks the output rows. Its result goes to encodeJpeg, where the channel
// count selects grey or B,G,R. At most kSamples x kSamples source pixels are read for one output
// pixel, however large the source is.
constexpr int kSamples = 2;  // per axis and output pixel, at most: a preview, not a resampling

// TurboJPEG handles are plain void pointers, so unique_ptr needs this deleter to release them on
// every return path.
struct CompressorCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

SmallImage scaleToWidth(const ImageView& image, int width) {
    SmallImage small;
    if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr ||
        image.bytesPerPixel < 1 || image.bytesPerPixel > 4)
        return small;
    // A width of 0 or less becomes 1, and one beyond the source becomes the source's own width.
    small.width = std::clamp(width, 1, image.width);
    // Rounded to the nearest row in 64 bits: 4000 x 3000 at width 340 gives (1020000 + 2000) /
    // 4000 = 255. The lower bound keeps flat images alive: 1000 x 1 at width 100 would otherwise
    // get 0 rows.
    small.height = std::max(
        1, static_cast<int>((static_cast<int64_t>(image.height) * small.width + image.width / 2) /
                            image.width));
    small.channels = image.bytesPerPixel >= 3 ? 3 : 1;
    small.pixels.resize(static_cast<size_t>(small.width) * static_cast<size_t>(small.height) *
                        static_cast<size_t>(small.channels));
    const size_t rowBytes =
        static_cast<size_t>(image.width) * static_cast<size_t>(image.bytesPerPixel);
    // Output pixel (x, y) covers source columns [x W / w, (x + 1) W / w), rows likewise; the
    // samples lie at the centres of kSamples equal parts of that box (or on every pixel of a
    // smaller box).
    std::vector<int> columns;  // per output column: its sample columns, kSamples each
    // Per output column, how many of its entries in columns are distinct samples.
    std::vector<int> counts;
    for (int x = 0; x < small.width; ++x) {
        // With 10 source columns and 4 output columns the boxes are 0-2, 2-5, 5-7 and 7-10, end
        // excluded, so they neither overlap nor leave gaps.
        const int64_t from = static_cast<int64_t>(x) * image.width / small.width;
        const int64_t to =
            std::max<int64_t>(from + 1, static_cast<int64_t>(x + 1) * image.width / small.width);
        const int n = static_cast<int>(std::min<int64_t>(kSamples, to - from));
        counts.push_back(n);
        // Box 2-5 with n = 2 samples columns 2 + 3 / 4 = 2 and 2 + 9 / 4 = 4. A box one pixel wide
        // repeats its only sample, so each output column owns exactly kSamples entries and can be
        // found at x * kSamples.
        for (int k = 0; k < kSamples; ++k)
            columns.push_back(
                static_cast<int>(from + ((2 * std::min(k, n - 1) + 1) * (to - from)) / (2 * n)));
    }
    for (int y = 0; y < small.height; ++y) {
        const int64_t from = static_cast<int64_t>(y) * image.height / small.height;
        const int64_t to =
            std::max<int64_t>(from + 1, static_cast<int64_t>(y + 1) * image.height / small.height);
        const int rowsSampled = static_cast<int>(std::min<int64_t>(kSamples, to - from));
        uint8_t* out = small.pixels.data() + static_cast<size_t>(y) *
                                                 static_cast<size_t>(small.width) *
                                                 static_cast<size_t>(small.channels);
        for (int x = 0; x < small.width; ++x) {
            // Wider than a byte, because four samples of 255 add up to 1020.
            unsigned sums[3] = {0, 0, 0};
            const int n = counts[static_cast<size_t>(x)];
            for (int r = 0; r < rowsSampled; ++r) {
                // The same centre formula as for the columns, worked out per row.
                const int64_t row = from + ((2 * r + 1) * (to - from)) / (2 * rowsSampled);
                const uint8_t* line = image.pixels + static_cast<size_t>(row) * rowBytes;
                for (int k = 0; k < n; ++k) {
                    const uint8_t* p =
                        line +
                        static_cast<size_t>(
                            columns[static_cast<size_t>(x) * kSamples + static_cast<size_t>(k)]) *
                            static_cast<size_t>(image.bytesPerPixel);
                    switch (image.bytesPerPixel) {
                        case 1:
                            sums[0] += p[0];
                            break;
                        case 2:
                            sums[0] += p[1];
                            break;  // little-endian: the high byte
                        default:
                            // The B,G,R order is kept here, and encodeJpeg declares it as
                            // TJPF_BGR.
                            sums[0] += p[0];
                            sums[1] += p[1];
                            sums[2] += p[2];
                            break;
                    }
                }
            }
            // Adding half the divisor rounds to nearest: 10, 11, 11, 11 sum to 43, and (43 + 2) /
            // 4 = 11, where plain division would give 10.
            const unsigned samples = static_cast<unsigned>(n * rowsSampled);
            for (int c = 0; c < small.channels; ++c)
                out[static_cast<size_t>(x) * static_cast<size_t>(small.channels) +
                    static_cast<size_t>(c)] =
                    static_cast<uint8_t>((sums[c] + samples / 2) / samples);
        }
    }
    return small;
}

std::string encodeJpeg(const SmallImage& image, int quality, std::vector<uint8_t>& jpeg) {
    jpeg.clear();
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return "no image to encode";
    std::unique_ptr<void, CompressorCloser> compressor(tjInitCompress());
    if (!compressor) return "cannot start the JPEG encoder";
    // A null buffer makes TurboJPEG allocate the output itself. It then belongs to this function,
    // and both paths below hand it back with tjFree.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool grey = image.channels == 1;
    // The 0 after the width is the pitch and means packed rows, as scaleToWidth lays them out.
    // Colour is stored at half resolution in both directions, and the fast DCT trades some
    // accuracy for speed.
    const int result =
        tjCompress2(compressor.get(), image.pixels.data(), image.width, 0, image.height,
                    grey ? TJPF_GRAY : TJPF_BGR, &buffer, &size, grey ? TJSAMP_GRAY : TJSAMP_420,
                    std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
    if (result != 0) {
        // Copied into a string while the compressor that holds the error still exists.
        std::string reason = tjGetErrorStr2(compressor.get());
        tjFree(buffer);
        return "cannot encode the image as JPEG: " + reason;
    }
    jpeg.assign(buffer, buffer + size);
    tjFree(buffer);
    return {};
}

}  // namespace pralix::host
