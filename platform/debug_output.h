// The system debug output and the message box: OutputDebugStringA and MessageBoxA on Windows,
// standard error elsewhere.
#pragma once

namespace pralix {

// Writes text as it stands (no line feed added) to the system debug output. Null is ignored.
// Thread-safe: one call is one write.
void outputDebugString(const char* text);

// Shows a message with a single OK button (on Windows a message box that waits for the user;
// elsewhere "caption: text" and a line feed on standard error). Null texts count as empty.
// Thread-safe.
void showMessageBox(const char* caption, const char* text);

}  // namespace pralix
