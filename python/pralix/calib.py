"""Calibration files (PralixCalib): loading, and mapping arrays of points between pixel and
object coordinates."""

import ctypes
import os
import threading

import numpy as np

from . import _library
from .errors import CalibrationError


class _Point(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float)]


class _Matrix(ctypes.Structure):
    _fields_ = [("m", ctypes.c_float * 9)]


class _Calib(ctypes.Structure):
    _fields_ = [("model", ctypes.c_int32), ("pixDin", ctypes.c_float * 9),
                ("polyCount", ctypes.c_int32), ("poly", ctypes.POINTER(ctypes.c_float)),
                ("order", ctypes.c_int32), ("dinBox", ctypes.c_float * 4)]


class Calibration(_library.OwnedHandle):
    """A calibration file, loaded (``__loadPose2D``).

    Parameters
    ----------
    path : str or os.PathLike
        The calibration file.
    library : str, default "PralixCalib.so"

    Attributes
    ----------
    path : str
    model : int
        0 without a distortion polynomial, 3 with one.
    order : int
        The order of the polynomial.
    pix_din : numpy.ndarray
        3x3 float32, pixel to Din plane; a point (x, y) maps as the row vector (x, y, 1) times
        the matrix.
    polynomial : numpy.ndarray
        (n, 2) float32, the coefficient pairs.
    din_box : numpy.ndarray
        (4,) float32: first min, second min, first max, second max of the Din plane.
    pose : numpy.ndarray
        3x3 float32, the ``PinObj`` pose, same layout as `pix_din`.

    Raises
    ------
    FileNotFoundError
        The file does not exist.
    CalibrationError
        The file does not give a usable calibration (``__loadPose2D`` returned 0).
    """

    def __init__(self, path, library="PralixCalib.so"):
        cdll, lib_path = _library.load_library(library)

        def bind(name, res, args):
            return _library.bind(cdll, lib_path, name, res, args)

        self._init = bind("__initCalib", ctypes.POINTER(_Calib), [ctypes.POINTER(_Calib)])
        free = bind("__freeCalib", None, [ctypes.POINTER(_Calib)])
        # The handle is the loaded structure itself; the library frees what it points to.
        self._release = lambda calib: free(ctypes.byref(calib))
        self._load = bind("__loadPose2D", ctypes.c_int,
                          [ctypes.c_char_p, ctypes.POINTER(_Calib), ctypes.POINTER(_Matrix)])
        self._pix_to_obj = bind("__pixToObj", _Point,
                                [ctypes.POINTER(_Calib), _Point, _Matrix])
        self._obj_to_pix = bind("__objToPix", _Point,
                                [ctypes.POINTER(_Calib), _Point, _Matrix])
        self._lock = threading.Lock()
        self.path = os.fspath(path)
        if not os.path.isfile(self.path):
            raise FileNotFoundError(f"the calibration file {self.path} does not exist")
        calib = _Calib()
        self._init(ctypes.byref(calib))
        self._pose = _Matrix()
        result = self._load(os.fsencode(self.path), ctypes.byref(calib), ctypes.byref(self._pose))
        self._handle = calib
        if result != 1:
            self.close()
            raise CalibrationError(f"__loadPose2D({self.path!r})", result,
                                   "not a usable calibration (no section, a malformed line, or "
                                   "model and polynomial that do not agree; pralix-calibtool "
                                   "info shows what it holds)")
        self.model = calib.model
        self.order = calib.order
        self.pix_din = np.array(calib.pixDin, np.float32).reshape(3, 3)
        count = max(calib.polyCount, 0)
        self.polynomial = (np.ctypeslib.as_array(calib.poly, (count * 2,)).astype(np.float32)
                           .reshape(count, 2) if count and calib.poly else
                           np.zeros((0, 2), np.float32))
        self.din_box = np.array(calib.dinBox, np.float32)
        self.pose = np.array(self._pose.m, np.float32).reshape(3, 3)

    def _map(self, function, points):
        array = np.asarray(points, dtype=np.float64)
        if array.shape[-1:] != (2,):
            raise ValueError(f"points must have shape (..., 2), not {array.shape}")
        flat = array.reshape(-1, 2).astype(np.float32)
        result = np.empty_like(flat)
        point = _Point()
        with self._lock:
            if self._handle is None:
                raise ValueError("the calibration is closed")
            calib = ctypes.byref(self._handle)
            pose = self._pose
            for i, (x, y) in enumerate(flat.tolist()):
                point.x, point.y = x, y
                mapped = function(calib, point, pose)
                result[i] = mapped.x, mapped.y
        return result.reshape(array.shape)

    def pix_to_obj(self, points):
        """Map pixels to object coordinates (``__pixToObj`` for each point).

        Parameters
        ----------
        points : array_like
            Shape (..., 2): (x, y) pixel positions (x the first coordinate).

        Returns
        -------
        numpy.ndarray
            float32 of the same shape: the object points.
        """
        return self._map(self._pix_to_obj, points)

    def obj_to_pix(self, points):
        """Map object points back to pixels (``__objToPix`` for each point).

        Parameters
        ----------
        points : array_like
            Shape (..., 2).

        Returns
        -------
        numpy.ndarray
            float32 of the same shape: the pixel positions.
        """
        return self._map(self._obj_to_pix, points)
