"""pralix: the Pralix libraries from Python, with NumPy arrays in and out.

- `Driver` loads a camera-driver library (Mosaicor, SimCam, GenICamDriver, ...) and
  `Driver.open` opens a `Camera` that grabs images into NumPy arrays;
- `ImageFilter` is the flat-field filter (PralixImageFilter);
- `Resampler` rectifies images through a calibration (PralixResample);
- `Calibration` loads a calibration file and maps points (PralixCalib).

Everything goes through the libraries' C interfaces with ctypes; errors raise `PralixError`
subclasses that name the call and what it returned.
"""

from ._library import library_folders, load_library
from .calib import Calibration
from .driver import Camera, Driver, Properties, scanner_members
from .errors import (CalibrationError, DriverError, FilterError, GrabTimeout, LibraryError,
                     PralixError, PropertyError, ResamplerError)
from .imagefilter import ImageFilter
from .resample import Resampler

__all__ = [
    "Calibration", "CalibrationError", "Camera", "Driver", "DriverError", "FilterError",
    "GrabTimeout", "ImageFilter", "LibraryError", "PralixError", "Properties", "PropertyError",
    "Resampler", "ResamplerError", "library_folders", "load_library", "scanner_members",
]
