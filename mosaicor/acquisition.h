// Member images from the underlying driver: from its completion call to the scanner.
#pragma once

#include <cstdint>

namespace pralix::mosaicor {

class ScannerCamera;

// Takes the image that the driver reported for camera's port. source is shared by all member
// cameras served by one completion call: null until one camera has read the driver's rows,
// then that camera's copy, which later cameras of the same port copy instead of reading again.
// Called by onDriverImage with driverLock held.
void acquireImage(ScannerCamera& camera, const uint8_t*& source);

}  // namespace pralix::mosaicor
