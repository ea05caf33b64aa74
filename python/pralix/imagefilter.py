"""The flat-field filter (PralixImageFilter) on NumPy arrays."""

import ctypes
import os
import threading

import numpy as np

from . import _library
from ._images import pixel_layout
from .errors import FilterError


class _FilterImage(ctypes.Structure):
    _fields_ = [("height", ctypes.c_int32), ("width", ctypes.c_int32),
                ("bytesPerPixel", ctypes.c_uint8), ("data", ctypes.c_void_p)]


# The result codes of the filter interface, as signed 32-bit values.
def _signed(code):
    return code - (1 << 32) if code >= 1 << 31 else code


RESULT_CODES = {
    0: ("FILTER_OK", "success"),
    _signed(0x80000001): ("FILTER_NULL_HANDLE", "the filter handle is null"),
    _signed(0xC0000001): ("FILTER_BAD_SOURCE", "the source image is invalid"),
    _signed(0xC0000002): ("FILTER_BAD_DESTINATION", "the destination image is invalid"),
    _signed(0xC0000003): ("FILTER_NO_MATCH", "the source does not match the reference (its "
                          "size or channels, or the filter has no usable reference)"),
    _signed(0xC0000004): ("FILTER_BAD_GAIN_OFFSET", "gain, offset or target value unusable "
                          "(gain above 0, offset -256 to 255, target value above 0)"),
    _signed(0xC00000FF): ("FILTER_OUT_OF_MEMORY", "working memory could not be had"),
    _signed(0xA0000001): ("FILTER_COMMAND_MALFORMED", "command or reply buffer malformed"),
    _signed(0xA0000002): ("FILTER_COMMAND_UNKNOWN", "unknown parameter or value out of range"),
    -1: ("FILTER_REPLY_TOO_LONG", "the reply does not fit the buffer"),
}


def _describe(code):
    name, meaning = RESULT_CODES.get(code, ("unknown code", ""))
    return f"{name}" + (f", {meaning}" if meaning else "")


def _number(value):
    return format(float(value), ".17g")


class ImageFilter(_library.OwnedHandle):
    """A flat-field filter: divides images by a reference normalised to a target value.

    ``destination = saturate(round_half_even(source * target / reference * gain + offset))``
    per element and channel, uint8 results.

    Parameters
    ----------
    reference : str or os.PathLike or None
        The reference (flat-field) image file, read once, now. None: no reference (every image
        is refused).
    options : str, optional
        Creation options: ``-t`` target value (``"-t200"``; 0 or none: the reference's largest
        value), ``-f`` colour keyword for reading the reference (``bgra``, ``rgba``, ``rgb``,
        ``bgr``, ``gray``; otherwise the file is read unchanged).
    kind : str, default "f"
        The filter kind ("f": flat-field, the only one).
    library : str, default "PralixImageFilter.so"
        The library, found as `pralix.load_library` finds it.

    Raises
    ------
    FilterError
        ``CreateFilter`` returned null (a wrong kind, or no memory).

    Notes
    -----
    A reference that does not exist or cannot be decoded still gives a filter, which refuses
    every image with ``FILTER_NO_MATCH``; `calib_max` is 0 then. Calls on one filter are
    serialised by the object; different filters may work on different threads at once.
    """

    def __init__(self, reference, options="", kind="f", library="PralixImageFilter.so"):
        cdll, path = _library.load_library(library)
        bind = lambda name, res, args: _library.bind(cdll, path, name, res, args)  # noqa: E731
        self._create = bind("CreateFilter", ctypes.c_void_p,
                            [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p])
        self._release = bind("ReleaseFilter", ctypes.c_int32, [ctypes.c_void_p])
        self._execute = bind("ExecuteFilter", ctypes.c_int32,
                             [ctypes.c_void_p, ctypes.POINTER(_FilterImage),
                              ctypes.POINTER(_FilterImage), ctypes.c_char_p])
        self._command = bind("ExecuteCommand", ctypes.c_int32,
                             [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32])
        self._lock = threading.Lock()
        self.reference = None if reference is None else os.fspath(reference)
        self.options = options or ""
        self._handle = self._create(
            kind.encode(), None if reference is None else os.fsencode(self.reference),
            self.options.encode())
        if not self._handle:
            raise FilterError(f"CreateFilter({kind!r}, {self.reference!r}, {self.options!r})",
                              None, "the kind must be 'f' (flat-field), or memory ran out")

    def correct(self, image, gain=None, offset=None, out=None):
        """Correct an image against the reference.

        Parameters
        ----------
        image : numpy.ndarray
            uint8, (rows, cols) or (rows, cols, channels) with 1 to 4 channels; it must match
            the reference's size and channels.
        gain : float, optional
            Above 0 (default 1.0).
        offset : float, optional
            -256 to 255 (default 0.0).
        out : numpy.ndarray, optional
            A C-contiguous uint8 array of the image's shape for the result; may be the image
            itself (in place).

        Returns
        -------
        numpy.ndarray
            The corrected image (``out`` when given).

        Raises
        ------
        FilterError
            ``ExecuteFilter`` returned an error code (named in the message).
        """
        source, rows, cols, depth = pixel_layout(image)
        if out is None:
            out = np.empty_like(source)
        elif (not isinstance(out, np.ndarray) or out.dtype != np.uint8 or
              out.shape != source.shape or not out.flags.c_contiguous or
              not out.flags.writeable):
            raise ValueError("out must be a writeable C-contiguous uint8 array of the image's "
                             f"shape {source.shape}")
        options = []
        if gain is not None:
            options.append("-g" + _number(gain))
        if offset is not None:
            options.append("-o" + _number(offset))
        text = " ".join(options)
        src = _FilterImage(rows, cols, depth, source.ctypes.data)
        dst = _FilterImage(rows, cols, depth, out.ctypes.data)
        with self._lock:
            self._check_open()
            code = self._execute(self._handle, ctypes.byref(src), ctypes.byref(dst),
                                 text.encode())
        if code != 0:
            raise FilterError(f"ExecuteFilter(image {rows}x{cols}x{depth}, {text!r})",
                              code, _describe(code))
        return out

    def command(self, text, reply_size=256):
        """Run a text command (``ExecuteCommand``) and return its reply.

        Parameters
        ----------
        text : str
            ``"get;value=targetvalue"`` (or ``calibmin``, ``calibmax``), or
            ``"set;targetvalue=N"`` with N from 0 to 255.
        reply_size : int, default 256

        Returns
        -------
        str
            The reply, e.g. ``"get;targetvalue=200"``.

        Raises
        ------
        FilterError
            The command failed (the code is named in the message).
        """
        reply = ctypes.create_string_buffer(int(reply_size))
        with self._lock:
            self._check_open()
            code = self._command(self._handle, text.encode(), reply, len(reply))
        if code <= 0:
            answer = reply.value.decode(errors="replace")
            raise FilterError(f"ExecuteCommand({text!r})", code,
                              _describe(code) + (f"; reply {answer!r}" if answer else ""))
        return reply.value.decode(errors="replace")

    def _get(self, name):
        return int(self.command(f"get;value={name}").rsplit("=", 1)[1])

    @property
    def target_value(self):
        """The target value the reference is normalised to (int); settable, 0 to 255 (0: the
        reference's largest value)."""
        return self._get("targetvalue")

    @target_value.setter
    def target_value(self, value):
        self.command(f"set;targetvalue={int(value)}")

    @property
    def calib_min(self):
        """The smallest value of the reference (int)."""
        return self._get("calibmin")

    @property
    def calib_max(self):
        """The largest value of the reference (int; 0 without a reference)."""
        return self._get("calibmax")

    def _check_open(self):
        if not self._handle:
            raise ValueError("the filter is closed")

    def close(self):
        """Release the filter (``ReleaseFilter``). Closing twice does nothing."""
        super().close()
