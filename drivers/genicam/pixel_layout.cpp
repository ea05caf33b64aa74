// Pixel format choice and image copy of the GenICam driver.
#include "pixel_layout.h"

#include <cstring>

namespace pralix::genicam {

namespace {

// GenICam pixel format naming convention values.
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kRgb8 = 0x02180014;
constexpr uint32_t kBgr8 = 0x02180015;
constexpr uint32_t kRgba8 = 0x02200016;
constexpr uint32_t kBgra8 = 0x02200017;

bool offers(const std::vector<uint32_t>& offered, uint32_t format) {
    for (uint32_t f : offered) {
        if (f == format) return true;
    }
    return false;
}

}  // namespace

const std::vector<PixelLayout>& acceptedLayouts() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order matters: chooseLayout takes the first match, which puts BGR8 before RGB8
    // and so avoids the swap where a camera offers both.
    static const std::vector<PixelLayout> layouts = {
        {kMono8, "Mono8", 1, false}, {kBgr8, "BGR8", 3, false},  {kRgb8, "RGB8", 3, true},
        {kBgra8, "BGRa8", 4, false}, {kRgba8, "RGBa8", 4, true},
    };
    return layouts;
}

std::optional<PixelLayout> layoutOf(uint32_t format) {
    for (const PixelLayout& layout : acceptedLayouts()) {
        if (layout.format == format) return layout;
    }
    return std::nullopt;
}

std::optional<PixelLayout> chooseLayout(const std::vector<uint32_t>& offered, uint32_t current,
                                        int bitsPerPixel) {
    // The current format is looked up among the accepted layouts but not in offered, so it can be
    // kept even when the list lacks it.
    const std::optional<PixelLayout> now = layoutOf(current);
    if (bitsPerPixel == 0) {
        if (now) return now;
        for (const PixelLayout& layout : acceptedLayouts()) {
            if (offers(offered, layout.format)) return layout;
        }
        return std::nullopt;
    }
    if (now && now->bitsPerPixel() == bitsPerPixel) return now;
    // Example: with 24 bits wanted, Mono8 current and Mono8 and RGB8 offered, BGR8 has the right
    // size but is not offered, so RGB8 is taken. A size other than 8, 24 or 32 matches nothing.
    for (const PixelLayout& layout : acceptedLayouts()) {
        if (layout.bitsPerPixel() == bitsPerPixel && offers(offered, layout.format)) return layout;
    }
    return std::nullopt;
}

void copyImage(const PixelLayout& layout, const uint8_t* source, uint8_t* destination, int width,
               int height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t step = static_cast<size_t>(layout.bytesPerPixel);
    if (!layout.swapRedBlue) {
        std::memcpy(destination, source, pixels * step);
        return;
    }
    // R, G, B(, A) in; B, G, R(, A) out. A plain loop that the compiler vectorises well enough
    // for the frame rates of network cameras.
    for (size_t i = 0; i < pixels; ++i) {
        // An RGB8 pixel 10, 20, 30 is written as 30, 20, 10. Since out[0] is written before in[0]
        // is read, source and destination must not be the same memory.
        const uint8_t* in = source + i * step;
        uint8_t* out = destination + i * step;
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        if (step == 4) out[3] = in[3];
    }
}

}  // namespace pralix::genicam
