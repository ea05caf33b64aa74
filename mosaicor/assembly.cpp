// Scan assembly: placing processed member images into the assembled image, completion,
// overlap, fills and the grab timeout.
#include "scanner.h"

namespace pralix::mosaicor {

bool Scanner::handleImage(ScannerCamera* /*camera*/) {
    // Assembly is not built yet: no image is placed, so member images go to the host as
    // completions of their pass-through ports.
    return false;
}

}  // namespace pralix::mosaicor
