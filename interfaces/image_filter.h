/* The filter plug-in interface of PralixImageFilter: the image descriptor FilterImage, the result
 * codes, and the four C entry points with their text command protocol. Plain C, usable from C
 * and C++. The one filter kind is flat-field correction ("f").
 *
 * A filter divides every image, element by element, by a reference (flat-field) image
 * normalised to a target value, then applies a gain and an offset:
 *   destination = saturate(nearest(source * targetValue / reference * gain + offset))
 * with 8-bit results rounded half to even and saturated to 0..255.
 *
 * Decisions of this implementation a caller should know:
 * - An element whose reference value is 0 carries no flat-field information; it comes out as
 *   saturate(nearest(offset)), i.e. 0 with the default offset, whatever the source value.
 * - Every result above 255 gives 255, however large: also results of 2^31 and beyond (huge
 *   gains or target values, "-ginf"), where a plain scaled conversion to integers overflows.
 *   A zero quotient times an infinite gain (not a number) counts as 0, so such an element comes
 *   out as saturate(nearest(offset)), as with any finite gain. Gain and offset are applied in
 *   single precision: a gain beyond float's range ("-g1e300") acts as an infinite one.
 * - A filter whose target value is 0 or below (a negative "-t", or no "-t" and a reference whose
 *   largest value is 0, or "set;targetvalue=0" on such a filter) refuses every image that
 *   matches its reference with FILTER_BAD_GAIN_OFFSET (0xC0000004). A later "set;targetvalue=N"
 *   with N above 0 makes it usable again.
 * - A reference path that exists but cannot be read or decoded as an image (also a directory),
 *   with any colour keyword, gives a filter without a reference, as does a path whose existence
 *   cannot be determined.
 * - Byte counts are compared without wrapping: a descriptor whose byte count does not fit in a
 *   32-bit signed integer, or whose height or width is negative, is invalid.
 * - A destination must have the source's height and width (besides its byte count).
 *
 * No function takes a lock; calls on one filter must be serialised by the caller, different
 * filters may be used from different threads at the same time. No function writes any message. */
#pragma once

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

/* Descriptor of an image buffer: rows packed without gaps, top row first; row r starts at
 * data + r * width * bytesPerPixel. One byte per channel; bytesPerPixel 1 to 4 gives 1 to 4
 * channels. The caller fills it and owns the pixel buffer. */
typedef struct FilterImage {
    int32_t height;        /* number of pixel rows */
    int32_t width;         /* number of pixel columns */
    uint8_t bytesPerPixel; /* bytes (= 8-bit channels) of one pixel, 1 to 4 for a source */
    uint8_t* data;         /* first byte of the pixel buffer */
} FilterImage;

/* Opaque filter handle: valid from CreateFilter to ReleaseFilter. */
typedef void* FilterHandle;

/* Result codes (32-bit signed; those with the top bit set are negative). */
#define FILTER_OK ((int32_t)0)
#define FILTER_NULL_HANDLE ((int32_t)0x80000001u)       /* the filter handle is null */
#define FILTER_BAD_SOURCE ((int32_t)0xC0000001u)        /* source descriptor invalid */
#define FILTER_BAD_DESTINATION ((int32_t)0xC0000002u)   /* destination descriptor invalid */
#define FILTER_NO_MATCH ((int32_t)0xC0000003u)          /* source does not match the reference */
#define FILTER_BAD_GAIN_OFFSET ((int32_t)0xC0000004u)   /* gain, offset or target value unusable */
#define FILTER_OUT_OF_MEMORY ((int32_t)0xC00000FFu)     /* working memory could not be had */
#define FILTER_COMMAND_MALFORMED ((int32_t)0xA0000001u) /* command or reply buffer malformed */
#define FILTER_COMMAND_UNKNOWN ((int32_t)0xA0000002u)   /* unknown parameter, value out of range */
#define FILTER_REPLY_TOO_LONG ((int32_t)-1)             /* the reply does not fit the buffer */

/* Creates a filter. kind must be exactly "f" or "F" (anything else, null included, gives null
 * and creates nothing). referencePath (may be null: no reference) names the reference image,
 * read once, now; a relative path is relative to the current directory. options (may be null)
 * is searched for the first occurrence of these flags anywhere in the text, each value starting
 * right after the flag:
 *   "-t" target value, decimal integer (leading white space allowed; 0, no digits or no flag:
 *        the largest reference value takes its place);
 *   "-f" colour keyword, compared right after the flag (no blank skipped), case-insensitive,
 *        tested in the order "bgra", "rgba", "rgb", "bgr", "gray"; longer text after a keyword is
 *        ignored. The keywords read the reference as 3-channel colour and convert it to the
 *        named layout ("gray": one channel); any other text or no "-f" reads the file unchanged.
 * Both texts are copied. The filter is returned even without a usable reference; it then
 * refuses every image with FILTER_NO_MATCH. Returns null only for a wrong kind or when memory
 * runs out. */
PRALIX_EXPORT FilterHandle CreateFilter(const char* kind, const char* referencePath,
                                        const char* options);

/* Destroys the filter. Returns FILTER_OK, or FILTER_NULL_HANDLE for a null handle. The handle is
 * invalid afterwards. */
PRALIX_EXPORT int32_t ReleaseFilter(FilterHandle handle);

/* Corrects source into destination. The destination is read and written in the source's pixel
 * format; it may be the source buffer itself (in-place) or overlap it: the result is always as
 * if the source had been read whole before the destination is written. options (may be
 * null) is searched like CreateFilter's for "-g" (gain, decimal number, default 1.0) and "-o"
 * (offset, decimal number, default 0.0). Checks, in this order, each leaving the destination
 * untouched:
 *   handle null                                                       -> FILTER_NULL_HANDLE
 *   source or its data null, height or width negative, byte count
 *     0 or above 0x7FFFFFFF                                           -> FILTER_BAD_SOURCE
 *   destination or its data null, height or width negative, byte
 *     count 0 or above 0x7FFFFFFF                                     -> FILTER_BAD_DESTINATION
 *   source bytesPerPixel outside 1..4                                 -> FILTER_BAD_SOURCE
 *   byte counts differ, or destination height or width differ from
 *     the source's                                                    -> FILTER_BAD_DESTINATION
 *   source height, width or channels differ from the reference
 *     (always so without a reference)                                 -> FILTER_NO_MATCH
 *   gain not above 0, offset not within -256..255 (both inclusive),
 *     or the filter's target value 0 or below                         -> FILTER_BAD_GAIN_OFFSET
 * Returns FILTER_OK with the corrected image in the destination, or FILTER_OUT_OF_MEMORY when
 * the working images cannot be allocated. After the first image of a size no call allocates. */
PRALIX_EXPORT int32_t ExecuteFilter(FilterHandle handle, const FilterImage* source,
                                    const FilterImage* destination, const char* options);

/* Runs a text command and writes its reply into reply (replyLength bytes including the
 * terminating zero). Keywords are compared case-insensitively and only for their own length, so a
 * longer word that begins with a keyword also matches it.
 *   "get;<ignored>=<name>": name (leading spaces skipped) "targetvalue", "calibmin" or
 *     "calibmax"; replies "get;<keyword>=<value>", e.g. "get;targetvalue=200". Any other name
 *     writes "Invget;calibmax=<calibmax>" (only the terminating zero when that does not fit)
 *     and returns FILTER_COMMAND_UNKNOWN.
 *   "set;targetvalue=<n>" (spaces after "set;" skipped): n a decimal integer 0..255, 0 meaning
 *     the largest reference value; replies "set;targetvalue=<n>" with n as given.
 * Returns the length of the reply (above 0) on success;
 *   FILTER_NULL_HANDLE for a null handle;
 *   FILTER_COMMAND_MALFORMED when command or reply is null, replyLength is 0 or below, the
 *     command has 4 characters or fewer, has no "=", or its verb is not "get;" or "set;";
 *   FILTER_COMMAND_UNKNOWN for an unknown or read-only parameter or a value out of range;
 *   FILTER_REPLY_TOO_LONG when the reply does not fit: only reply[0] is written, with the
 *     terminating zero (an empty text), and a "set;" command changes nothing.
 * Apart from the "Invget;" reply and the empty text, a failed command writes nothing. */
PRALIX_EXPORT int32_t ExecuteCommand(FilterHandle handle, const char* command, char* reply,
                                     int32_t replyLength);

#ifdef __cplusplus
}
#endif
