"""The resampler (PralixResample) on NumPy arrays: rectifies images through a calibration onto
an output grid covering a region of interest."""

import ctypes
import os
import threading

import numpy as np

from . import _library
from ._images import pixel_layout
from .errors import ResamplerError


def _pair(value, what):
    try:
        first, second = value
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be a pair of numbers, not {value!r}") from None
    return first, second


class Resampler(_library.OwnedHandle):
    """A resampler instance (``CreateResampler``).

    Axis 0 is the row axis: the first object coordinate (``center[0]``, ``size[0]``) is laid
    along the output rows.

    Parameters
    ----------
    calibration : str or os.PathLike or Calibration or None
        The calibration file (a `Calibration` stands for its file). None: uncalibrated, object
        coordinates are input pixel positions.
    input_shape : (int, int)
        Rows and columns of the input images.
    center : (float, float)
        The centre of the region of interest, in object coordinates.
    size : (float, float)
        Its extent along the rows and the columns.
    output_shape : (int, int)
        Rows and columns of the output images.
    angle : float, default 0.0
        The region's turn in degrees.
    library : str, default "PralixResample.so"

    Raises
    ------
    FileNotFoundError
        The calibration file does not exist.
    ResamplerError
        ``CreateResampler`` returned null (out of memory).

    Notes
    -----
    Uncalibrated, with ``size == output_shape`` and angle 0, the output is cut straight out of
    the input around the centre; a cut whose first corner lies between -1 and 0 has one row
    (column) fewer. Calls on one instance are serialised by the object; different instances
    work on different threads at once.
    """

    def __init__(self, calibration, input_shape, center, size, output_shape, angle=0.0,
                 library="PralixResample.so"):
        cdll, path = _library.load_library(library)

        def bind(name, res, args):
            return _library.bind(cdll, path, name, res, args)

        f32, i32 = ctypes.c_float, ctypes.c_int32
        self._create = bind("CreateResampler", ctypes.c_void_p,
                            [ctypes.c_char_p, i32, i32, f32, f32, f32, f32, f32, i32, i32])
        self._release = bind("ReleaseResampler", i32, [ctypes.c_void_p])
        self._set_mode = bind("SetResampleMode", i32, [ctypes.c_void_p, ctypes.c_uint32])
        self._set_crop = bind("SetCrop", ctypes.c_bool, [ctypes.c_void_p, i32, i32, i32, i32])
        self._set_roi = bind("SetROI", ctypes.c_bool, [ctypes.c_void_p, f32, f32, f32])
        self._resample = bind("ResampleBuffer", ctypes.c_void_p,
                              [ctypes.c_void_p, ctypes.c_void_p, i32, i32, i32, ctypes.c_void_p,
                               ctypes.POINTER(ctypes.c_uint32)])
        self._lock = threading.Lock()
        self._handle = None
        if calibration is not None and not isinstance(calibration, (str, bytes, os.PathLike)):
            calibration = calibration.path  # a Calibration
        self.calibration = None if calibration is None else os.fspath(calibration)
        if self.calibration is not None and not os.path.isfile(self.calibration):
            raise FileNotFoundError(f"the calibration file {self.calibration} does not exist")
        self.input_shape = tuple(int(v) for v in _pair(input_shape, "input_shape"))
        self.output_shape = tuple(int(v) for v in _pair(output_shape, "output_shape"))
        # Kept as the instance keeps them: 32-bit floats.
        self.center = tuple(np.float32(v) for v in _pair(center, "center"))
        self.size = tuple(np.float32(v) for v in _pair(size, "size"))
        self.angle = np.float32(angle)
        call = (f"CreateResampler({self.calibration!r}, {self.input_shape}, center "
                f"{tuple(map(float, self.center))}, size {tuple(map(float, self.size))}, angle "
                f"{float(self.angle)}, {self.output_shape})")
        self._handle = self._create(
            None if self.calibration is None else os.fsencode(self.calibration),
            *self.input_shape, *self.center, *self.size, self.angle, *self.output_shape)
        if not self._handle:
            raise ResamplerError(call, None, "out of memory")

    def _call(self, function, *args):
        with self._lock:
            if not self._handle:
                raise ValueError("the resampler is closed")
            return function(self._handle, *args)

    def set_mode(self, mode):
        """Store the resample mode (0 to 3; kept, not interpreted). Returns the previous one."""
        previous = self._call(self._set_mode, int(mode))
        if previous < 0:
            raise ResamplerError(f"SetResampleMode({int(mode)})", previous, "the mode is 0 to 3")
        return previous

    def set_roi(self, center, angle=0.0):
        """Move and turn the region of interest (``SetROI``); the sample maps are rebuilt when
        the centre or the angle changed.

        Parameters
        ----------
        center : (float, float)
        angle : float, default 0.0
        """
        c0, c1 = (np.float32(v) for v in _pair(center, "center"))
        self._call(self._set_roi, c0, c1, np.float32(angle))
        self.center, self.angle = (c0, c1), np.float32(angle)

    def set_crop(self, first_row=0, first_col=0, row_count=0, col_count=0):
        """Crop every following input image (``SetCrop``) to rows ``first_row`` to
        ``first_row + row_count - 1`` and the same for columns.

        A count of 0 leaves as many rows (columns) after the crop as the first one leaves
        before it; ``set_crop()`` (all 0) selects the whole input. Output positions count from
        the crop's first row and column. A crop that does not fit the input makes `resample`
        fail.
        """
        self._call(self._set_crop, int(first_row), int(first_col), int(row_count),
                   int(col_count))

    def _result_size(self):
        """Rows and columns of the next result: the output shape, or the cut window."""
        rows, cols = self.output_shape
        cuts = (self.calibration is None and self.angle == 0 and
                self.size == (np.float32(rows), np.float32(cols)))
        if not cuts:
            return rows, cols
        half = np.float32(0.5)
        counts = []
        for centre, extent, limit in zip(self.center, self.size, (rows, cols)):
            first = centre - extent * half
            last = extent * half + centre
            if not (abs(first) < 2**31 and abs(last) < 2**31):
                return rows, cols  # refused; the call fails
            counts.append(max(0, min(int(last) - int(first), limit)))
        return counts[0], counts[1]

    def resample(self, image):
        """Resample one image (``ResampleBuffer``).

        Parameters
        ----------
        image : numpy.ndarray
            uint8 of the input shape: (rows, cols), or (rows, cols, channels) with 1, 3 or 4
            channels.

        Returns
        -------
        numpy.ndarray
            uint8 of the output shape (a cut window may be a row or column smaller), with the
            image's channels.

        Raises
        ------
        ResamplerError
            ``ResampleBuffer`` returned null: a size other than the input size, a crop or window
            that does not fit the input, or a failed step.
        """
        source, rows, cols, depth = pixel_layout(image, channels=(1, 3, 4))
        out_rows, out_cols = self.output_shape
        result_rows, result_cols = self._result_size()
        full = (result_rows, result_cols) == (out_rows, out_cols)
        # Three-byte pixels come back in three bytes only for a buffer of exactly three bytes
        # per result pixel; a short window of them comes back in four.
        out_depth = 4 if depth == 3 and not full else depth
        length = max(out_rows * out_cols * depth, result_rows * result_cols * out_depth, 1)
        output = np.empty(length, np.uint8)
        written = ctypes.c_uint32(length)
        pointer = self._call(self._resample, source.ctypes.data, rows, cols, depth,
                             output.ctypes.data, ctypes.byref(written))
        if not pointer:
            detail = ""
            if (rows, cols) != self.input_shape:
                detail = f"the instance takes images of {self.input_shape[0]}x" \
                         f"{self.input_shape[1]} pixels"
            raise ResamplerError(f"ResampleBuffer(image {rows}x{cols}x{depth})", None,
                                 detail or "a crop or window outside the input, or a failed "
                                 "step")
        pixels = result_rows * result_cols
        if written.value != pixels * out_depth:
            raise ResamplerError(f"ResampleBuffer(image {rows}x{cols}x{depth})",
                                 f"{written.value} bytes",
                                 f"expected {pixels} pixels of {out_depth} bytes")
        result = output[:pixels * out_depth].reshape(result_rows, result_cols, out_depth)
        if out_depth != depth:
            result = result[:, :, :depth]
        if np.asarray(image).ndim == 2:
            result = result[:, :, 0]
        return np.ascontiguousarray(result)

    def close(self):
        """Release the instance (``ReleaseResampler``). Closing twice does nothing."""
        super().close()
