// Whether a standard stream is an interactive terminal, for programs that draw progress there.
#pragma once

#include <cstdio>

namespace pralix {

// True when stream (stdout or stderr) writes to an interactive terminal.
bool isTerminal(std::FILE* stream);

}  // namespace pralix
