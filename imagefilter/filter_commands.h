// The text command protocol of a flat-field filter ("get;" and "set;" of its parameters).
#pragma once

#include <cstdint>

#include "flat_field_filter.h"

namespace pralix::imagefilter {

// Runs command on filter and writes the reply into reply (replyLength bytes including the
// terminator). Returns the reply length on success, or FILTER_COMMAND_MALFORMED,
// FILTER_COMMAND_UNKNOWN or FILTER_REPLY_TOO_LONG (image_filter.h describes each case).
// Not thread-safe: a "set;" rewrites the filter's normalised reference.
int32_t executeCommand(CFlatFieldFilter& filter, const char* command, char* reply,
                       int32_t replyLength);

}  // namespace pralix::imagefilter
