// The GenICam driver's diagnostic lines, sent to the host's debug-message procedure.
#pragma once

#include "camera_driver.h"

namespace pralix::genicam {

// Sets the procedure that receives the lines (null: lines are dropped). Thread-safe.
void setMessageProcedure(DebugMsgProc procedure);

// Formats one line, prefixed with "GenICamDriver: " and ended with "\n", and passes it to the
// procedure. Thread-safe; the procedure may be called on any thread of the driver.
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pralix::genicam
