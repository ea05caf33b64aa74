// Terminal detection on POSIX.
#include "terminal.h"

#include <unistd.h>

namespace pralix {

bool isTerminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const int descriptor = fileno(stream);
    return descriptor >= 0 && isatty(descriptor) == 1;
}

}  // namespace pralix
