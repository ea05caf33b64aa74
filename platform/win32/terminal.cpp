// Terminal detection on Windows.
#include "terminal.h"

#include <io.h>

namespace pralix {

bool isTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int descriptor = _fileno(stream);
    return descriptor >= 0 && _isatty(descriptor) != 0;
}

}  // namespace pralix
