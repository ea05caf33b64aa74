// Debug output and message boxes on OutputDebugStringA and MessageBoxA.
#include "debug_output.h"

#include <windows.h>

namespace pralix {

void outputDebugString(const char* text) {
    if (text == nullptr) return;
    OutputDebugStringA(text);
}

void showMessageBox(const char* caption, const char* text) {
    MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK);
}

}  // namespace pralix
