// Veclune: the small array library under PralixResample. Array states with chains of arrays,
// two-dimensional matrices addressed through row pointers, point grids, 3x3 plane transforms,
// object-to-pixel mapping of point matrices through a calibration, and bilinear interpolation.
//
// Conventions of this library:
// - Axis 0 is the row axis, axis 1 the column axis. A point is (x, y) = (axis 0, axis 1), so a
//   pixel position is (row, column). The same holds for the calibration: the first coordinate of
//   a calibration's pixel and object points ("x" of the calibration file) is axis 0, the row.
// - Mat33f is the calibration's 3x3 matrix (CalibMatrix): nine floats m0 ... m8, row-major, and a
//   point is the row vector (x, y, 1) times the matrix, divided by its third component. So the
//   translation sits in m6 and m7, and mul33f(A, B) = A * B applies A first and then B.
// - rot2f(a) turns axis 0 towards axis 1: (x, y) -> (x cos a - y sin a, x sin a + y cos a).
// - _gridPoints places output pixel (i, j) at the grid position (i, j), not at its centre, so
//   that a grid mapped one to one reproduces the pixels exactly.
// - A calibration handle is a Calib owned by an array state; null means uncalibrated.
//
// Threads: an array state and its arrays belong to one thread at a time. Different states may be
// used on different threads at once; isArr and the registry of live arrays behind it are
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calib.h"

namespace pralix::veclune {

// Element type of an array; types are told apart by the address of these descriptors.
struct TypeDescriptor {
    const char* name;
    int32_t elementSize;  // bytes per element
};
extern const TypeDescriptor uint8TypeDescriptor;  // one byte
extern const TypeDescriptor RGBTypeDescriptor;    // four bytes: three colour bytes, then a fourth
extern const TypeDescriptor floatTypeDescriptor;  // one float32
extern const TypeDescriptor pointTypeDescriptor;  // a point: two float32, axis 0 first

struct Vec2f {
    float x, y;  // axis 0, axis 1
};
struct Vec2i {
    int32_t x, y;
};
struct Vec2u {
    uint32_t x, y;
};
using Mat33f = CalibMatrix;

// A matrix: a pointer to its row pointers, one per row; the elements of a row are contiguous and
// rows follow each other at a fixed pitch. The header lies directly before the row pointers.
using Matr = unsigned char**;
inline constexpr int32_t kMatrFlag2D = 0x10;
struct MatrHeader {
    int32_t flags;  // kMatrFlag2D for a two-dimensional matrix
    const TypeDescriptor* type;
    int32_t cols;
    int32_t rows;
};
inline const MatrHeader* matrHeader(const void* matr) {
    return static_cast<const MatrHeader*>(matr) - 1;
}

// A calibration handle (the Calib itself, owned by an array state).
using CalibHandle = Calib*;

using LogHook = void (*)(const char* text);
using AllocateFunction = void* (*)(size_t);
using ReallocateFunction = void* (*)(void*, size_t);
using FreeFunction = void (*)(void*);

struct ArrChain;
struct ArrBlock;

// An array state. Its first three fields are read and written directly by callers.
struct ArrState {
    const char* errorText;  // set by a failing operation, null after _clearErr
    LogHook logHook;        // where the state's diagnostics go; null for none
    int32_t resampleMode;   // stored for the caller, 0 in a new state, never interpreted here

    // The library's own bookkeeping.
    AllocateFunction allocate;
    ReallocateFunction reallocate;
    FreeFunction release;
    int32_t matrInterpolationMode;
    int32_t calibrationMappingMode;
    ArrChain* chain;  // innermost open chain, null when none is open
    ArrBlock* kept;   // arrays that belong to no chain: kept ones and those made outside a chain
    char errorBuffer[512];
    // Large allocations freed recently, reused by the next ones of about their size, so that an
    // image of the same size each call finds its memory ready instead of fresh pages.
    struct CachedStorage {
        void* storage;
        size_t capacity;
    };
    CachedStorage cache[4];
    int32_t cacheCount;
    size_t cachedBytes;
};

// A new state whose arrays are allocated through the three functions; null when out of memory.
ArrState* newArrState(AllocateFunction allocate, ReallocateFunction reallocate,
                      FreeFunction release);
// Frees the state with every array and calibration it still holds. flags: reserved, pass 0.
void delArrState(ArrState* state, int flags);
// Writes the text to standard error, the library's diagnostic output.
void logFunc(const char* text);
void _clearErr(ArrState* state);
void _setMatrInterpolationMode(ArrState* state, int32_t mode);
void _setCalibrationMappingMode(ArrState* state, int32_t mode);

// Opens a chain: every array made afterwards belongs to it until it is closed. False (with the
// error text set) when out of memory.
bool _newArrChain(ArrState* state);
// Takes the array out of its chain so that it outlives it; it stays with the state.
void _keepArr(ArrState* state, const void* arr);
// Frees every array of the innermost chain; closeChain != 0 also closes it.
void _deleteUnkept(ArrState* state, int closeChain);
// Frees one array of the state at once, whether it is kept or in a chain.
void _delArr(ArrState* state, const void* arr);
// Non-zero exactly when arr is a live array of any state. Safe for any pointer value: it looks
// the pointer up in a registry and never reads through it.
int isArr(const void* arr);

// A new rows x cols matrix of the type, elements uninitialised. align: row alignment in bytes, a
// power of two, 0 for the default of 32. Null (error text set) for a negative size, a size whose
// bytes do not fit 32 bits, or when out of memory.
Matr _newMatrAlign(ArrState* state, const TypeDescriptor* type, int32_t rows, int32_t cols,
                   int32_t align);
// Announces that the caller is going to write the elements of matr; returns matr. Anything that
// the library derived from the elements earlier is dropped.
Matr _overwrite(ArrState* state, Matr matr);
// A new matrix holding the rectangle from first to last, both corners inclusive, (row, column).
// Null (error text set) when matr is not a matrix or the rectangle is empty or not inside it.
Matr _subMatr(ArrState* state, Matr matr, Vec2i first, Vec2i last);
// A rows x cols point matrix whose element (i, j) is (i * spacing, j * spacing).
Matr _gridPoints(ArrState* state, int32_t rows, int32_t cols, int32_t spacing);
// A new point matrix of the same shape, each point mapped through the transform.
Matr _arrMul33f(ArrState* state, Matr points, Mat33f transform);
// Loads a calibration file into a new calibration handle of the state and its pose. On failure
// (file missing or not a usable calibration) *calib is null, *pose the identity and the error
// text set; the result tells whether it loaded.
bool _loadPose2D(ArrState* state, const char* path, CalibHandle* calib, Mat33f* pose);
// A new point matrix of the same shape holding the pixel position (row, column) of each object
// point, exactly as the calibration core maps one point (__objToPix); calib may be null.
Matr _objToPix(ArrState* state, CalibHandle calib, Matr objects, Mat33f pose);

// Flags of _fastBilInterpolate: positions outside the image are clamped to its edge rows and
// columns (the only mode).
inline constexpr int32_t kBilinearClampToEdge = 8;
// A new matrix with the shape of the two float position matrices and the element type of img
// (uint8 or RGB): element (i, j) is img interpolated bilinearly at (rows(i, j), cols(i, j)).
// Positions are clamped to the image; a position that is not a number counts as 0. The result
// is exact bilinear interpolation up to weights of 1/2048 and final rounding: within one grey
// level of it. What the positions give is derived once per pair of position matrices and image
// shape and reused; _overwrite on either position matrix drops it.
Matr _fastBilInterpolate(ArrState* state, Matr img, Matr rows, Matr cols, int32_t flags);
// Pixels in a caller's buffer: rows of cols pixels of pixelBytes (1, 3 or 4) bytes each, packed
// within a row, the rows pitch bytes apart from first; readable bytes from first may be read.
struct PixelBuffer {
    const uint8_t* first;
    size_t readable;
    int32_t rows, cols;
    size_t pitch;
    int32_t pixelBytes;
};
// The same interpolation, edge clamping included, straight from a caller's pixels into out, with
// no matrix in between: out receives the shape of the position matrices, rows packed, outBytes
// per pixel, which is the image's pixelBytes, or 4 for three-byte pixels (the fourth byte then
// 0). Needs at least two columns, so that every right neighbour lies in its row, and every row
// inside the readable bytes. False (error text set) when it could not interpolate.
bool _fastBilInterpolateBuffer(ArrState* state, const PixelBuffer& image, Matr rows, Matr cols,
                               uint8_t* out, int32_t outBytes);

inline Vec2f vec2f(float x, float y) { return {x, y}; }
inline Vec2i vec2i(int32_t x, int32_t y) { return {x, y}; }
inline Vec2u vec2u(uint32_t x, uint32_t y) { return {x, y}; }
// Translation by t.
Mat33f xlat2f(Vec2f t);
// Scaling by s.x along axis 0 and s.y along axis 1.
Mat33f scal2f(Vec2f s);
// Rotation by radians, axis 0 towards axis 1.
Mat33f rot2f(float radians);
// A * B: the transform that applies A first and then B.
Mat33f mul33f(const Mat33f& a, const Mat33f& b);

// Rows, columns, element type and pitch (bytes from one row to the next) of a live matrix.
inline int32_t matrRows(Matr m) { return matrHeader(m)->rows; }
inline int32_t matrCols(Matr m) { return matrHeader(m)->cols; }
inline const TypeDescriptor* matrType(Matr m) { return matrHeader(m)->type; }
// True when p is a live two-dimensional matrix.
inline bool isMatr2D(const void* p) {
    return p != nullptr && isArr(p) && (matrHeader(p)->flags & kMatrFlag2D) != 0;
}

}  // namespace pralix::veclune
