// Debug output and message boxes on OutputDebugStringA and MessageBoxA.
#include "debug_output.h"

#include <windows.h>

namespace pralix {

void outputDebugString(const char* text) {
    if (text == nullptr) return;
    OutputDebugStringA(text);
}

void showMessageBox(void* owner, const char* caption, const char* text) {
    // Task-modal: the owner's thread's top-level windows are disabled while the box is up, and
    // the box stays in front of its owner.
    MessageBoxA(static_cast<HWND>(owner), text ? text : "", caption ? caption : "", MB_OK | MB_TASKMODAL);
}

}  // namespace pralix
