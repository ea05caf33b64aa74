/* The resampler interface of PralixResample: instances that map camera images through a camera
 * calibration onto a rectified output grid covering a region of interest (ROI) in object
 * coordinates. Plain C, usable from C and C++.
 *
 * Axis 0 is the row axis, axis 1 the column axis; the first object coordinate (centre0, size0)
 * is laid along the output rows. Images are packed rows, top row first, 1 (grey), 3 or 4 (colour)
 * bytes per pixel. The library takes no locks: creation and release must not overlap any other
 * call, and calls on one instance must not overlap; different instances may be used on
 * different threads at once.
 *
 * Sample positions are 32-bit floats. Whole rows and columns are exact in inputs of up to
 * 2^24 = 16,777,216 rows and columns; beyond that float holds only every second (fourth, ...)
 * index, so positions fall on those rows, but a position at or past the last row (column) always
 * samples exactly the last one, however tall the input. The fraction between two neighbours is
 * resolved to 1/2048 of a pixel below row (column) 8192 and more coarsely beyond, as float's
 * spacing grows; interpolation weights never exceed one. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifndef PRALIX_EXPORT
#if defined(_WIN32)
#define PRALIX_EXPORT __declspec(dllexport)
#else
#define PRALIX_EXPORT __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A resampler handle: the instance's address, valid from CreateResampler to ReleaseResampler.
 * Every function looks the handle up among the live instances first; an unknown handle (never
 * created, released, or null) gives the function's failure value and has no other effect. */
typedef void* ResamplerHandle;

/* A matrix of the resampler's array library (a pointer to its row pointers). */
typedef unsigned char** ResamplerMatrix;

/* Creates an instance for input images of inRows x inCols pixels and output images of
 * outRows x outCols pixels covering the ROI of extent (size0, size1) centred on
 * (center0, center1), turned by angle degrees. calibFile names a calibration file; null or empty
 * makes an uncalibrated instance (object coordinates are input pixel positions). A calibration
 * file that cannot be loaded is reported on standard error and the instance is uncalibrated,
 * with the identity pose. When size0 == outRows, size1 == outCols, angle == 0 and the instance
 * is uncalibrated, it cuts the output straight out of the input around the centre; otherwise it
 * builds its sample maps now. Returns the handle, or null when out of memory. */
PRALIX_EXPORT ResamplerHandle CreateResampler(const char* calibFile, int32_t inRows, int32_t inCols,
                                              float center0, float center1, float size0,
                                              float size1, float angle, int32_t outRows,
                                              int32_t outCols);

/* Releases the instance with everything it holds, also the matrices of ResampleMatr.
 * Returns 1, or 0 for an unknown handle. */
PRALIX_EXPORT int32_t ReleaseResampler(ResamplerHandle handle);

/* Stores the resample mode (0 to 3; the resampler keeps it without interpreting it) and returns
 * the previous one. Returns -1 and keeps the mode for a mode above 3 or an unknown handle. */
PRALIX_EXPORT int32_t SetResampleMode(ResamplerHandle handle, uint32_t mode);

/* Crops every following input image to rows firstRow to firstRow + rowCount - 1 and columns
 * firstCol to firstCol + colCount - 1. A count of 0 leaves as many rows (columns) after the crop
 * as the first row (column) leaves before it. A crop whose last row or last column is 0 is off;
 * (0, 0, 0, 0) selects the whole input. A crop that does not fit the input makes resampling
 * return null. Positions of the output count from the crop's first row and column, and map
 * positions beyond the cropped image take its edge rows and columns. Returns true for a known
 * handle. */
PRALIX_EXPORT bool SetCrop(ResamplerHandle handle, int32_t firstRow, int32_t firstCol,
                           int32_t rowCount, int32_t colCount);

/* Moves and turns the ROI; the sample maps are rebuilt when the centre or the angle changed and
 * the instance uses maps. Unchanged values cost nothing. Returns true for a known handle. */
PRALIX_EXPORT bool SetROI(ResamplerHandle handle, float center0, float center1, float angle);

/* Resamples one packed image of rows x cols pixels (which must equal the instance's input size)
 * of bytesPerPixel 1, 3 or 4 bytes. *outputLength is, on entry, the size of output in bytes and,
 * on return, the number of bytes written.
 * - Grey images come back with one byte per pixel. Colour images come back with three bytes per
 *   pixel when output is given and *outputLength is exactly three times the result's pixel
 *   count, else with four bytes per pixel (a three-byte input then has 0 in every fourth byte).
 * - With output given, *outputLength must be at least outRows * outCols * bytesPerPixel, and for
 *   the four-byte form at least four bytes per result pixel; a colour buffer of more than three
 *   and fewer than four bytes per result pixel is refused.
 * - With output null, the bytes go to a new buffer from malloc that the caller frees with free.
 * - Through the maps the result has outRows x outCols pixels. A cut window has the size of the
 *   window, which is outRows x outCols except where a corner of it is truncated toward zero:
 *   when the first corner, centre - size / 2, lies between -1 and 0 along an axis (and in rare
 *   cases of float rounding) the window has one row (column) fewer. The result is then never
 *   larger than outRows x outCols pixels, rows packed at the window's own width, and
 *   *outputLength tells the bytes written: the result's pixels x 1 (grey), x 3 or x 4. As the
 *   three-byte form needs a buffer of exactly three times the result's pixel count, a buffer
 *   of three bytes per asked pixel receives a short window in the four-byte form (0 in every
 *   fourth byte of a three-byte input) when four bytes per result pixel fit it, and null
 *   otherwise; such a caller got the three-byte form exactly when *outputLength came back
 *   unchanged.
 * Returns the buffer written, or null (length unchanged, nothing written) for an unknown handle,
 * null pixels or outputLength, a size other than the input size, a bytes per pixel other than
 * 1, 3 or 4, a buffer that is too small, sizes whose bytes do not fit 32 bits, a crop or window
 * that does not fit the input, or a failed step (e.g. out of memory). */
PRALIX_EXPORT uint8_t* ResampleBuffer(ResamplerHandle handle, const uint8_t* pixels, int32_t rows,
                                      int32_t cols, int32_t bytesPerPixel, uint8_t* output,
                                      uint32_t* outputLength);

/* Resamples an image that already is a two-dimensional uint8 or RGB matrix of the input size.
 * The result is a new matrix of the same element type owned by the instance: valid until the
 * instance is released. The caller's matrix is neither changed nor freed. Null on failure. */
PRALIX_EXPORT ResamplerMatrix ResampleMatr(ResamplerHandle handle, ResamplerMatrix matrix);

/* Not supported: returns null for any handle; the bitmap is ignored. */
PRALIX_EXPORT void* ResampleBitmap(ResamplerHandle handle, const void* bitmap);

#ifdef __cplusplus
}
#endif
