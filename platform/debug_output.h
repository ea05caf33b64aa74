// The system debug output and the message box: OutputDebugStringA and MessageBoxA on Windows,
// standard error elsewhere.
#pragma once

namespace pralix {

// Writes text as it stands (no line feed added) to the system debug output. Null is ignored.
// Thread-safe: one call is one write.
void outputDebugString(const char* text);

// Shows a message with a single OK button: on Windows a task-modal message box owned by the
// window owner (a window handle, or null for none) that waits for the user; elsewhere
// "caption: text" and a line feed on standard error, the owner unused. Null texts count as
// empty. Thread-safe.
void showMessageBox(void* owner, const char* caption, const char* text);

}  // namespace pralix
