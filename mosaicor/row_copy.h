// Copying an image's rows into a cell of the assembled image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pralix::mosaicor {

// Assembled images of at least this many bytes are written past the caches (see copyRows).
inline constexpr int64_t kStreamingImageBytes = int64_t(16) << 20;

// Copies rows rows of rowBytes bytes from source (rows sourceStride apart) to destination (rows
// destinationStride apart). With streaming, the bytes go to memory without being read into the
// caches first: a placement into a large assembled image otherwise reads every destination line
// from memory before overwriting it, and pushes the rest of the working set (the ring slots, the
// next image's source) out of the caches for an image that nobody reads until it is complete.
// Streamed stores are made visible to other threads before the function returns, so a later
// lock release or completion call publishes them as it does ordinary stores.
void copyRows(uint8_t* destination, size_t destinationStride, const uint8_t* source,
              size_t sourceStride, size_t rowBytes, size_t rows, bool streaming);

}  // namespace pralix::mosaicor
