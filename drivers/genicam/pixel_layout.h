// The pixel formats the GenICam driver delivers, how one is chosen, and the copy of an image into
// the driver's row layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pralix::genicam {

// One pixel format the driver accepts from a camera: its GenICam pixel format value (PFNC), its
// name and its bytes per pixel. Colour images are delivered as B, G, R (and A) per pixel, like
// every other driver of the system, so red and blue of the RGB formats swap places in the copy.
struct PixelLayout {
    uint32_t format;
    const char* name;
    int bytesPerPixel;
    bool swapRedBlue;

    int bitsPerPixel() const { return bytesPerPixel * 8; }
};

// The accepted formats, in the order of preference within each pixel size: Mono8; BGR8, RGB8;
// BGRa8, RGBa8.
const std::vector<PixelLayout>& acceptedLayouts();

// The layout of a GenICam pixel format value, or nothing when the driver does not accept it.
std::optional<PixelLayout> layoutOf(uint32_t format);

// Chooses the layout for a camera that offers the given formats and currently uses current:
// - bitsPerPixel 0: the current format when it is accepted, else Mono8, else the first accepted
//   colour format offered;
// - 8, 24 or 32: the current format when it has that size, else the first accepted format of
//   that size offered.
// Nothing when no offered format fits.
std::optional<PixelLayout> chooseLayout(const std::vector<uint32_t>& offered, uint32_t current,
                                        int bitsPerPixel = 0);

// Copies a packed image of width x height pixels in the layout's camera format from source
// into destination (same size), swapping red and blue where the layout says so.
void copyImage(const PixelLayout& layout, const uint8_t* source, uint8_t* destination, int width,
               int height);

}  // namespace pralix::genicam
