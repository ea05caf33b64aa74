/* The camera-driver interface: the C functions by which a host drives a camera driver library.
 * Mosaicor exports the sixteen host functions below; an underlying camera driver offers the same
 * functions, plus five more that Mosaicor may look up (their pointer types are at the end).
 * Plain C, usable from C and C++.
 *
 * Common rules: the grabber index and the port index are int values chosen by the host; a port
 * is opened with a camera configuration name and stays open until closeZeqPort. Results are 1
 * for success and 0 for failure unless stated otherwise. Texts are zero-terminated 8-bit
 * strings that stay the caller's. No function throws.
 *
 * Mosaicor passes every call on a pass-through port to the underlying driver with the host's
 * arguments and returns the driver's result (0 when the driver lacks the function); calls on a
 * port that is not open, or outside 0 to 127, return 0. */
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

/* The host's procedure for diagnostic messages: one zero-terminated line, ending in "\n". */
typedef void (*DebugMsgProc)(const char* text);

/* A completion callback: called with (grabber index, port index) when a new image of that port
 * can be read with getZeqGrabRow. It may be called on any thread of the driver. */
typedef void (*CompleteCallback)(int grabber, int port);

/* Initializes the driver. systemPath is the host's system directory (where configuration files
 * live); debugMsgProc may be null. Returns 1 when the driver is ready to open ports.
 * Mosaicor: reads "Mosaicor.ini" in systemPath, loads the underlying driver it names and
 * returns 1 when that library loaded; on the very first start (no file) it writes the file with
 * defaults and returns 0. A second call before finalize re-reads nothing and returns the same. */
PRALIX_EXPORT int initialize(const char* systemPath, DebugMsgProc debugMsgProc);

/* Ends the driver's work and releases what it holds. Returns 1.
 * Mosaicor: closes ports still open, finalizes and unloads the underlying driver. */
PRALIX_EXPORT int finalize(void);

/* Lets the user configure the camera configuration name, owned by the window handle (opaque,
 * may be null). Returns 1 on success.
 * Mosaicor: the name of an open scanner rewrites its configuration section and shows where the
 * file is; any other name goes to the underlying driver (0 without one). */
PRALIX_EXPORT int configureCamera(void* window, const char* name);

/* Number of ports the driver offers on the grabber.
 * Mosaicor: the underlying driver's number plus 6; 6 without a driver. */
PRALIX_EXPORT int getZeqMaxNoOfPorts(int grabber);

/* Number of camera configuration names that getZeqCameraConfigNames lists (0 when none).
 * Mosaicor: 0 when the underlying driver reports no camera, else the number of names listed
 * (the driver's names, at most 121, plus the six scanner names). */
PRALIX_EXPORT int getZeqNoOfSupportedCameras(void);

/* The camera configuration names, followed by a null entry. The array and its texts stay the
 * driver's and are valid until the next call of this function.
 * Mosaicor: the underlying driver's names (at most 121), then "Scanner0001" to "Scanner0006";
 * only null entries when the driver reports no camera. */
PRALIX_EXPORT const char** getZeqCameraConfigNames(void);

/* Opens a port with a camera configuration name. On success info[0] receives the image width
 * and info[1] the image height in pixels (info points to two ints, owned by the caller).
 * Opening a port that is open already fails.
 * Mosaicor: ports 0 to 127. A scanner name (exact letter case) opens a scanner port; any other
 * name opens the underlying driver's port (a pass-through port), which succeeds only when the
 * driver also accepts Mosaicor's completion callback for it. */
PRALIX_EXPORT int openZeqPort(int grabber, int port, const char* name, int* info);

/* Closes the port; nothing happens for a port that is not open. */
PRALIX_EXPORT void closeZeqPort(int grabber, int port);

/* Starts the acquisition of one image on the port. Returns 1 when the grab was started; the
 * completion callback reports the image. */
PRALIX_EXPORT int doZeqGrab(int grabber, int port);

/* Copies pixels firstColumn to lastColumn (inclusive) of row of the port's current image into
 * destination: (lastColumn - firstColumn + 1) times the bytes per pixel. The caller owns the
 * destination and keeps row and columns inside the image. Returns 1 when the pixels were
 * copied. */
PRALIX_EXPORT int getZeqGrabRow(int grabber, int port, void* destination, int row, int firstColumn,
                                int lastColumn);

/* Registers the completion callback of the port (null: none). Returns 1 if the port is open.
 * Mosaicor: on a pass-through port the callback is only stored, not given to the underlying
 * driver; it is called for member images that an open scanner does not take. */
PRALIX_EXPORT int setCompleteCallback(int grabber, int port, CompleteCallback callback);

/* Writes the smallest and largest value of the named property of the port through low and
 * high. Returns 1 when the property is known. */
PRALIX_EXPORT int getPropertyRange(int grabber, int port, const char* name, int* low, int* high);

/* Writes the value of the named property of the port through value. "PixelSize" gives the
 * bits per pixel of the port's images. Returns 1 when the property is known. */
PRALIX_EXPORT int getProperty(int grabber, int port, const char* name, int* value);

/* Sets the named property of the port. Returns 1 when the property was set. */
PRALIX_EXPORT int setProperty(int grabber, int port, const char* name, int value);

/* Registers the host's command callback of the port (opaque). Returns the driver's result.
 * Mosaicor: 0 on a scanner port. */
PRALIX_EXPORT int setCmdCallback(int grabber, int port, void* callback);

/* Executes a command on the port. parameters is a text of the form name=value;name=value. A
 * text reply goes into reply, which holds replyCapacity bytes including the terminating zero.
 * Returns 1 on success. */
PRALIX_EXPORT int execCmd(int grabber, int port, const char* command, const char* parameters,
                          char* reply, int replyCapacity);

/* Pointer types of the entry points, as a host or Mosaicor looks them up by name. The first
 * five are the additional entry points of an underlying driver: setDebugMsgProc and
 * setSystemPath take the values that initialize would take (results ignored); configure,
 * getZeqMaxNoOfGrabbers and setHWTrigger are never called by Mosaicor. */
typedef int (*SetDebugMsgProcFn)(DebugMsgProc debugMsgProc);
typedef int (*SetSystemPathFn)(const char* systemPath);
typedef int (*ConfigureFn)(void* window);
typedef int (*GetZeqMaxNoOfGrabbersFn)(void);
typedef int (*SetHWTriggerFn)(int grabber, int port, int enable);
typedef int (*InitializeFn)(const char* systemPath, DebugMsgProc debugMsgProc);
typedef int (*FinalizeFn)(void);
typedef int (*ConfigureCameraFn)(void* window, const char* name);
typedef int (*GetZeqMaxNoOfPortsFn)(int grabber);
typedef int (*GetZeqNoOfSupportedCamerasFn)(void);
typedef const char** (*GetZeqCameraConfigNamesFn)(void);
typedef int (*OpenZeqPortFn)(int grabber, int port, const char* name, int* info);
typedef void (*CloseZeqPortFn)(int grabber, int port);
typedef int (*DoZeqGrabFn)(int grabber, int port);
typedef int (*GetZeqGrabRowFn)(int grabber, int port, void* destination, int row, int firstColumn,
                               int lastColumn);
typedef int (*SetCompleteCallbackFn)(int grabber, int port, CompleteCallback callback);
typedef int (*GetPropertyRangeFn)(int grabber, int port, const char* name, int* low, int* high);
typedef int (*GetPropertyFn)(int grabber, int port, const char* name, int* value);
typedef int (*SetPropertyFn)(int grabber, int port, const char* name, int value);
typedef int (*SetCmdCallbackFn)(int grabber, int port, void* callback);
typedef int (*ExecCmdFn)(int grabber, int port, const char* command, const char* parameters,
                         char* reply, int replyCapacity);

#ifdef __cplusplus
}
#endif
