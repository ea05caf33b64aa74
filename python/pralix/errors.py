"""The exceptions of the pralix package.

Every failure of a call into one of the libraries raises a `PralixError` (or a subclass) that
names the call, with its arguments, and what it returned.
"""


class PralixError(Exception):
    """A call into one of the libraries failed.

    Parameters
    ----------
    call : str
        The call as written in C, with its arguments, e.g. ``"openZeqPort(0, 2, 'cam1')"``.
    result : object
        What the call returned (an int, or ``None`` for a null pointer).
    detail : str, optional
        What is known about the reason: the meaning of a result code, the driver's messages.

    Attributes
    ----------
    call, result, detail
        As given.
    """

    def __init__(self, call, result, detail=""):
        self.call = call
        self.result = result
        self.detail = detail
        super().__init__(call, result, detail)

    def __str__(self):
        result = "null" if self.result is None else self.result
        text = f"{self.call} returned {result}"
        return f"{text}: {self.detail}" if self.detail else text


class LibraryError(OSError):
    """A library could not be loaded, or lacks an entry point it must have."""


class DriverError(PralixError):
    """A camera-driver call failed (result other than 1)."""


class PropertyError(DriverError, KeyError):
    """The driver does not know, or refused, a property.

    Also a `KeyError`, so that ``camera.properties.get(name, default)`` style code works.
    """


class GrabTimeout(DriverError, TimeoutError):
    """No completion came for a grab within its timeout."""


class FilterError(PralixError):
    """A flat-field filter call returned an error code (``result``, a signed 32-bit int; the
    message shows it in hex, as the interface writes it)."""

    def __str__(self):
        if isinstance(self.result, int):
            text = f"{self.call} returned 0x{self.result & 0xFFFFFFFF:08X}"
            return f"{text}: {self.detail}" if self.detail else text
        return super().__str__()


class ResamplerError(PralixError):
    """A resampler call failed (a null result, or false)."""


class CalibrationError(PralixError):
    """A calibration file did not give a usable calibration."""
