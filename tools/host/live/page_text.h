// Driver text for the live view: names, messages, replies and paths are bytes in the system's
// code page (Windows-1252 on the Windows hosts), while the page and JSON need UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pralix::host {

// The text unchanged when it is already valid UTF-8 (ASCII is); otherwise every byte read as
// Windows-1252 (a superset of Latin-1's printable characters) and written as UTF-8, the five
// bytes that Windows-1252 leaves undefined as U+FFFD. Never throws but for memory; thread-safe.
std::string utf8FromCodePage(std::string_view text);

}  // namespace pralix::host
