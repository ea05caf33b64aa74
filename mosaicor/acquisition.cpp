// Member image acquisition.
#include "acquisition.h"

#include "scanner.h"

namespace pralix::mosaicor {

void acquireImage(ScannerCamera& /*camera*/, const uint8_t*& /*source*/) {
    // No scanner port opens in this build, so no member camera receives images.
}

}  // namespace pralix::mosaicor
