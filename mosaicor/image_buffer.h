// Image memory: malloc'ed byte buffers with one owner, and byte counts that cannot overflow.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace pralix::mosaicor {

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// A byte buffer from malloc, freed with free by its owner.
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

// Largest byte count of one image buffer. Byte counts cross the interfaces as 32-bit numbers
// (the filter's descriptors take at most 0x7FFFFFFF), so no buffer is larger.
inline constexpr int64_t kMaxImageBytes = INT32_MAX;

// width x height x bytesPerPixel when none of them is negative and the product is at most
// kMaxImageBytes; nothing otherwise.
inline std::optional<uint32_t> imageBytes(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width < 0 || height < 0 || bytesPerPixel < 0) return std::nullopt;
    int64_t pixels = 0;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, bytesPerPixel, &bytes) || bytes > kMaxImageBytes)
        return std::nullopt;
    return static_cast<uint32_t>(bytes);
}

// A buffer of size bytes (at least one byte is allocated, so that an empty image still has a
// buffer), zero-filled when asked; null when the memory cannot be had.
inline ByteBuffer allocateBytes(uint32_t size, bool zeroed) {
    const size_t n = size == 0 ? 1 : size;
    return ByteBuffer(static_cast<uint8_t*>(zeroed ? std::calloc(n, 1) : std::malloc(n)));
}

}  // namespace pralix::mosaicor
