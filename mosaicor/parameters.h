// The two small text parsers of the scanner's properties and commands: the camera selector
// "cameraN." of property names and command parameters, and the name=value;name=value search.
// Free functions over plain texts, without state, so that they can be tried on any input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pralix::mosaicor {

// A member camera chosen by a text of the form "camera" N "." rest.
struct CameraSelection {
    size_t number = 0;           // N, counting from 1; 0 when the text selects no camera
    const char* rest = nullptr;  // the text after the first ".", inside the caller's text

    explicit operator bool() const { return number != 0; }
};

// The member camera that text selects among cameraCount cameras: text begins with "camera" in
// any letter case, its first "." stands at position 6 or 7 (so N has at most one character),
// and the decimal value of the text after "camera" (read as by atoi: sign, digits up to the
// first other character) lies between 1 and cameraCount. Any other text, also a null one,
// selects nothing; the caller then treats it as an ordinary name.
CameraSelection selectCamera(const char* text, size_t cameraCount);

// Finds parameter name in text of the form name=value;name=value. Returns a pointer into text
// at the first character of the value and sets *length to the characters up to the next ";"
// or the end; returns null (and *length 0) when the name is not there. Keys are compared
// ignoring letter case, after blanks around them are dropped; blanks inside and around a value
// belong to it. Leading blanks of text are skipped. A segment without "=" ends the search
// when a later segment has one (so "x;fifo=1" hides fifo), and a ";" before the first "="
// ends it too. A null or empty text finds nothing; length may be null.
const char* findParameter(const char* text, const char* name, int* length);

// Decimal number at the start of a value of length characters: leading white space, an
// optional sign, digits up to the first other character; no digits give 0. Saturates at the
// limits of int instead of overflowing.
int parameterNumber(const char* value, int length);

}  // namespace pralix::mosaicor
