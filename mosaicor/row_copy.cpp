#include "row_copy.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PRALIX_MOSAICOR_X86 1
#endif

namespace pralix::mosaicor {

namespace {

// Rows shorter than this are copied plainly: a streamed row needs its head and tail copied
// apart, and short rows gain little.
constexpr size_t kStreamingRowBytes = 256;

#if PRALIX_MOSAICOR_X86
// Head up to the first 16-byte boundary and the tail plainly, the 16-byte blocks between
// with non-temporal stores (SSE2, the baseline of every build).
void streamRow(uint8_t* destination, const uint8_t* source, size_t bytes) {
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(destination) & 15)) & 15;
    std::memcpy(destination, source, head);
    size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 48), d);
    }
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    std::memcpy(destination + i, source + i, bytes - i);
}
#endif

}  // namespace

void copyRows(uint8_t* destination, size_t destinationStride, const uint8_t* source,
              size_t sourceStride, size_t rowBytes, size_t rows, bool streaming) {
#if PRALIX_MOSAICOR_X86
    if (streaming && rowBytes >= kStreamingRowBytes) {
        for (size_t r = 0; r < rows; ++r)
            streamRow(destination + r * destinationStride, source + r * sourceStride, rowBytes);
        // Non-temporal stores are weakly ordered: fence them before anything that publishes the
        // image (the scanner's lock release, the host's completion call).
        _mm_sfence();
        return;
    }
#else
    (void)streaming;
#endif
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(destination + r * destinationStride, source + r * sourceStride, rowBytes);
}

}  // namespace pralix::mosaicor
