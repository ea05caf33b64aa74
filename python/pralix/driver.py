"""Camera-driver libraries from Python: `Driver` loads and initializes one, `Camera` is an open
port that grabs into NumPy arrays.

Threads: the driver reports images through a completion callback on its own threads. The
callback reads the image's rows there, at once (a scanner moves its overlap into place when the
callback returns), then calls the camera's Python callback, if one is set. ctypes takes the GIL
for it; every call into the driver releases the GIL (the library is loaded with ``CDLL``), so a
callback may call the driver again (properties, commands, further grabs), as the driver's rules
allow, while the thread that started the grab waits inside the library. No lock of this module
is held while the driver is called.
"""

import ast
import atexit
import ctypes
import logging
import os
import re
import threading
import weakref

import numpy as np

from . import _library
from ._images import image_shape
from .errors import DriverError, GrabTimeout, LibraryError, PropertyError

log = logging.getLogger("pralix")
driver_log = logging.getLogger("pralix.driver")

DEBUG_MSG_PROC = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
COMPLETE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int)

_int = ctypes.c_int
_text = ctypes.c_char_p
_int_out = ctypes.POINTER(ctypes.c_int)

# name: (result type, argument types, required). The required ones are those the host cannot
# do without.
_ENTRY_POINTS = {
    "initialize": (_int, [_text, DEBUG_MSG_PROC], True),
    "finalize": (_int, [], True),
    "openZeqPort": (_int, [_int, _int, _text, _int_out], True),
    "closeZeqPort": (None, [_int, _int], True),
    "doZeqGrab": (_int, [_int, _int], True),
    "getZeqGrabRow": (_int, [_int, _int, ctypes.c_void_p, _int, _int, _int], True),
    "setCompleteCallback": (_int, [_int, _int, COMPLETE_CALLBACK], True),
    "getZeqMaxNoOfPorts": (_int, [_int], False),
    "getZeqNoOfSupportedCameras": (_int, [], False),
    "getZeqCameraConfigNames": (ctypes.POINTER(_text), [], False),
    "getPropertyRange": (_int, [_int, _int, _text, _int_out, _int_out], False),
    "getProperty": (_int, [_int, _int, _text, _int_out], False),
    "setProperty": (_int, [_int, _int, _text, _int], False),
    "execCmd": (_int, [_int, _int, _text, _text, ctypes.c_char_p, _int], False),
}

_MAX_PORTS = 128  # the interface's ports are 0 to 127
_MAX_NAMES = 1024
_MAX_IMAGE_BYTES = 0x7FFFFFFF  # the interface's sizes are 32-bit signed
_MESSAGES_KEPT = 64


def _encode(text):
    return os.fsencode(text) if isinstance(text, os.PathLike) else str(text).encode()


class _Binding:
    """One camera-driver library of the process: its entry points, and the two C callbacks that
    the library calls, which live as long as the process (a driver thread may still call them
    while a `Driver` object goes away). At most one `Driver` uses it at a time."""

    def __init__(self, library, path):
        self.path = path
        missing = []
        self.entries = {}
        for name, (restype, argtypes, required) in _ENTRY_POINTS.items():
            entry = _library.bind(library, path, name, restype, argtypes, required=False)
            if entry is None and required:
                missing.append(name)
            self.entries[name] = entry
        if missing:
            raise LibraryError(f"{path} is not a camera-driver library: it lacks "
                               f"{', '.join(missing)}")
        self.driver = None  # the Driver open on this library
        self.debug_proc = DEBUG_MSG_PROC(self._on_message)
        self.complete_proc = COMPLETE_CALLBACK(self._on_complete)

    def _on_message(self, text):
        try:
            line = text.decode(errors="replace").rstrip("\n") if text else ""
            driver = self.driver
            if driver is not None:
                driver._message(line)
            else:
                driver_log.debug("%s", line)
        except BaseException:  # nothing may propagate into the driver
            log.exception("the debug-message procedure failed")

    def _on_complete(self, grabber, port):
        try:
            driver = self.driver
            if driver is not None:
                driver._completed(grabber, port)
        except BaseException:
            log.exception("the completion callback of port %d failed", port)


_bindings = {}  # library path -> _Binding
_bindings_lock = threading.Lock()
_open_drivers = weakref.WeakSet()


@atexit.register
def _close_open_drivers():
    # Driver threads must not call into an interpreter that is shutting down.
    for driver in list(_open_drivers):
        try:
            driver.close()
        except Exception:
            log.exception("closing %s at exit failed", driver.library_path)


def _read_int(text):
    """The leading whole number of a value, as the profile functions read it (0 without one)."""
    match = re.match(r"\s*([-+]?\d+)", text or "")
    return int(match.group(1)) if match else 0


def _read_ini(path):
    """Sections of an ini file: {lower-case section: {lower-case key: value}}; names compared
    ignoring letter case, as the profile functions do."""
    sections = {}
    current = None
    with open(path, encoding="latin-1") as file:
        for line in file:
            line = line.strip()
            if line.startswith("[") and "]" in line:
                current = sections.setdefault(line[1:line.index("]")].strip().lower(), {})
            elif current is not None and "=" in line and not line.startswith(";"):
                key, value = line.split("=", 1)
                current.setdefault(key.strip().lower(), value.strip())
    return sections


def scanner_members(system, name):
    """The member cameras of a scanner, from ``Mosaicor.ini`` in the system folder.

    Parameters
    ----------
    system : str
        The system folder.
    name : str
        The scanner's camera configuration name, e.g. ``"Scanner0001"``.

    Returns
    -------
    list of (str, int) or None
        (camera name, port) of each member camera, in the file's order; None when the file has
        no section of that name (not a scanner).

    Raises
    ------
    ValueError
        When a member camera's section lacks a usable ``Port`` or ``Name``.
    """
    path = os.path.join(system, "Mosaicor.ini")
    if not os.path.isfile(path):
        return None
    sections = _read_ini(path)
    section = sections.get(name.lower())
    if section is None:
        return None
    members = []
    # Mosaicor reads Cameras with the default 1.
    for n in range(1, _read_int(section.get("cameras", "1")) + 1):
        camera_section = f"{name}.Camera{n}"
        keys = sections.get(camera_section.lower(), {})
        port = _read_int(keys.get("port", "-1"))
        camera = keys.get("name", "")
        if port < 0:
            raise ValueError(f"{path}: [{camera_section}] has no usable Port ({port})")
        if not camera:
            raise ValueError(f"{path}: [{camera_section}] has no Name key (the driver's camera "
                             f"name to open on port {port}); give members= to Driver.open")
        members.append((camera, port))
    return members


class Driver:
    """A camera-driver library, loaded and initialized.

    Parameters
    ----------
    library : str or os.PathLike, default "Mosaicor.so"
        A path, or a bare file name found as the command-line host finds it (the build's
        library folder, the installed plug-in folder; see `pralix.library_folders`).
    system : str or os.PathLike, default "."
        The system folder given to ``initialize`` (where ``Mosaicor.ini`` lives).
    grabber : int, default 0
        The grabber index of every call.

    Raises
    ------
    LibraryError
        The library does not load or is not a camera-driver library.
    DriverError
        ``initialize`` did not return 1, or another `Driver` of the same library is open.
    FileNotFoundError
        The system folder does not exist.

    Notes
    -----
    A driver library holds its state for the whole process, so one `Driver` per library file
    can be open at a time. The driver's debug messages go to the logger ``"pralix.driver"`` at
    level DEBUG. Use it as a context manager, or call `close`; drivers still open at exit are
    closed then.

    Examples
    --------
    >>> with pralix.Driver("Mosaicor.so", system="examples/demo") as driver:
    ...     with driver.open("Scanner0001") as cam:
    ...         image = cam.grab(timeout=5.0)
    """

    def __init__(self, library="Mosaicor.so", system=".", grabber=0):
        self.system = os.path.abspath(os.fspath(system))
        if not os.path.isdir(self.system):
            raise FileNotFoundError(f"the system folder {self.system} does not exist")
        cdll, path = _library.load_library(library)
        self.library_path = path
        self.grabber = int(grabber)
        self._lock = threading.Lock()  # guards _ports, _messages; never held across a C call
        self._ports = {}  # port -> Camera
        self._opened = []  # Cameras in the order they opened
        self._messages = []  # the last _MESSAGES_KEPT debug lines
        self._message_count = 0
        self._initialized = False
        with _bindings_lock:
            binding = _bindings.get(path)
            if binding is None:
                binding = _Binding(cdll, path)
                _bindings[path] = binding
            if binding.driver is not None:
                raise DriverError(f"initialize({self.system!r})", None,
                                  f"{path} is open already in this process (a driver library "
                                  "holds its state for the whole process): close that Driver "
                                  "first")
            binding.driver = self
        self._binding = binding
        self._c = binding.entries
        configuration = os.path.join(self.system, "Mosaicor.ini")
        had_configuration = os.path.exists(configuration)
        mark = self._message_count
        result = self._c["initialize"](_encode(self.system), binding.debug_proc)
        self._initialized = True
        _open_drivers.add(self)
        if result != 1:
            detail = self._messages_since(mark)
            if not had_configuration and os.path.exists(configuration):
                detail = (f"the driver wrote a default {configuration} on its first start: enter "
                          "the underlying camera driver in CameraDriver and the scanner's member "
                          "cameras, then try again" + (f"; {detail}" if detail else ""))
            self.close()
            raise DriverError(f"initialize({self.system!r})", result, detail)

    # Messages ----------------------------------------------------------------------------

    def _message(self, line):
        with self._lock:
            self._messages.append(line)
            del self._messages[:-_MESSAGES_KEPT]
            self._message_count += 1
        driver_log.debug("%s", line)

    def _messages_since(self, mark):
        """The driver's messages after the mark (a message count), joined, for an error."""
        with self._lock:
            new = min(self._message_count - mark, len(self._messages))
            lines = self._messages[len(self._messages) - new:] if new > 0 else []
        return "; ".join(line for line in lines if line.strip("- "))

    def _fail(self, error_type, call, result, mark):
        raise error_type(call, result, self._messages_since(mark))

    # The driver's lists ------------------------------------------------------------------

    @property
    def cameras(self):
        """The camera configuration names the driver offers (list of str)."""
        self._check_open()
        count = self._c["getZeqNoOfSupportedCameras"]
        names = self._c["getZeqCameraConfigNames"]
        if names is None:
            return []
        if count is not None:
            count()  # a driver may build its list of names when asked for the count
        listed = names()
        result = []
        for i in range(_MAX_NAMES):
            if not listed or listed[i] is None:
                break
            result.append(listed[i].decode(errors="replace"))
        return result

    @property
    def port_count(self):
        """The number of ports the driver offers on the grabber (`getZeqMaxNoOfPorts`), or
        None when the driver does not tell."""
        self._check_open()
        entry = self._c["getZeqMaxNoOfPorts"]
        return entry(self.grabber) if entry is not None else None

    @property
    def open_cameras(self):
        """The cameras open on this driver, in the order they opened (list of `Camera`)."""
        with self._lock:
            return list(self._opened)

    # Ports -------------------------------------------------------------------------------

    def open(self, name, port=None, members=None):
        """Open a camera on a port.

        Parameters
        ----------
        name : str
            The camera configuration name, e.g. ``"cam1"`` or ``"Scanner0001"``.
        port : int, optional
            The port index; by default the lowest free one (also free of the member cameras'
            ports).
        members : sequence of (str, int), optional
            For a scanner: the member cameras (name, port) to open first. By default they are
            read from the scanner's sections of ``Mosaicor.ini`` in the system folder, as the
            command-line host does; a name without such a section opens no member cameras.
            Member ports already open are used as they are.

        Returns
        -------
        Camera
            The open camera; closing it closes the member cameras it opened.

        Raises
        ------
        DriverError
            ``openZeqPort`` or ``setCompleteCallback`` did not return 1.
        """
        self._check_open()
        if members is None:
            members = scanner_members(self.system, name)
            scanner = members is not None
            members = members or []
        else:
            scanner = True
            members = [(str(n), int(p)) for n, p in members]
        with self._lock:
            used = set(self._ports)
        member_ports = {p for _, p in members}
        if port is None:
            port = min(p for p in range(_MAX_PORTS + 1) if p not in used | member_ports)
        port = int(port)
        if port in member_ports:
            raise ValueError(f"port {port} is also a member camera's port")
        opened = []
        try:
            for member_name, member_port in members:
                with self._lock:
                    existing = self._ports.get(member_port)
                if existing is not None:
                    if existing.name != member_name:
                        raise ValueError(f"port {member_port} is open as {existing.name}, not "
                                         f"{member_name}")
                    continue
                opened.append(self._open_port(member_name, member_port, member=True))
            camera = self._open_port(name, port, member=False, scanner=scanner)
        except BaseException:
            for member in reversed(opened):
                member.close()
            raise
        camera.members = opened
        if scanner and camera.bits is None and members:
            # A scanner's pixels are those of its first member camera.
            first = self._ports.get(members[0][1])
            camera.bits = first.bits if first is not None else None
        for opened_camera in opened + [camera]:
            if opened_camera.bits is None:
                log.warning("the driver does not tell the pixel size of %s (property "
                            "PixelSize); reading 8 bits per pixel", opened_camera.name)
                opened_camera.bits = 8
        return camera

    def _open_port(self, name, port, member, scanner=False):
        info = (ctypes.c_int * 2)(0, 0)
        mark = self._message_count
        result = self._c["openZeqPort"](self.grabber, port, _encode(name),
                                        ctypes.cast(info, _int_out))
        call = f"openZeqPort({self.grabber}, {port}, {name!r})"
        if result != 1:
            detail = self._messages_since(mark)
            names = self.cameras
            if names and name not in names:
                detail = (f"{detail}; " if detail else "") + f"the driver's cameras are: " \
                    f"{', '.join(names)}"
            raise DriverError(call, result, detail)
        camera = Camera(self, name, port, info[0], info[1], scanner)
        with self._lock:
            self._ports[port] = camera
            self._opened.append(camera)
        registered = self._c["setCompleteCallback"](self.grabber, port,
                                                    self._binding.complete_proc)
        # A scanner's member camera may refuse the callback (Mosaicor only stores it there).
        if registered != 1 and not member:
            camera.close()
            self._fail(DriverError, f"setCompleteCallback({self.grabber}, {port})", registered,
                       mark)
        camera.bits = camera._pixel_size()
        return camera

    def _forget(self, camera):
        with self._lock:
            if self._ports.get(camera.port) is camera:
                del self._ports[camera.port]
            if camera in self._opened:
                self._opened.remove(camera)

    def _completed(self, grabber, port):
        with self._lock:
            camera = self._ports.get(port)
        if camera is not None and grabber == self.grabber:
            camera._completed()

    def _check_open(self):
        if not self._initialized:
            raise ValueError(f"the driver {self.library_path} is closed")

    # Closing -----------------------------------------------------------------------------

    def close(self):
        """Close every open camera (the last opened first, so a scanner before its member
        cameras), then finalize the driver. Closing twice does nothing."""
        if not self._initialized:
            return
        for camera in reversed(self.open_cameras):
            camera.close()
        self._c["finalize"]()
        self._initialized = False
        _open_drivers.discard(self)
        with _bindings_lock:
            if self._binding.driver is self:
                self._binding.driver = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "open" if self._initialized else "closed"
        return f"<pralix.Driver {self.library_path} system={self.system!r} {state}>"


class Properties:
    """The properties of an open camera: ``props[name]`` reads (``getProperty``), ``props[name]
    = value`` sets (``setProperty``), ``props.range(name)`` gives (low, high). Names are the
    driver's (Mosaicor compares them ignoring letter case); values are 32-bit integers."""

    def __init__(self, camera):
        self._camera = camera

    def _call(self, name):
        camera = self._camera
        camera._check_open()
        return camera, camera._driver, camera._driver._c

    def __getitem__(self, name):
        camera, driver, c = self._call(name)
        value = ctypes.c_int(0)
        mark = driver._message_count
        result = c["getProperty"](driver.grabber, camera.port, _encode(name),
                                  ctypes.byref(value)) if c["getProperty"] else 0
        if result != 1:
            driver._fail(PropertyError, f"getProperty({driver.grabber}, {camera.port}, "
                         f"{name!r})", result, mark)
        return value.value

    def __setitem__(self, name, value):
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
            raise TypeError(f"a property value is a whole number, not {value!r}")
        if not -2**31 <= int(value) < 2**31:
            raise ValueError(f"a property value is a 32-bit integer, not {value}")
        camera, driver, c = self._call(name)
        mark = driver._message_count
        result = c["setProperty"](driver.grabber, camera.port, _encode(name),
                                  int(value)) if c["setProperty"] else 0
        if result != 1:
            driver._fail(PropertyError, f"setProperty({driver.grabber}, {camera.port}, "
                         f"{name!r}, {int(value)})", result, mark)

    def get(self, name, default=None):
        """The value, or default when the driver does not answer."""
        try:
            return self[name]
        except PropertyError:
            return default

    def range(self, name):
        """The smallest and largest value of the property (``getPropertyRange``).

        Returns
        -------
        (int, int)
        """
        camera, driver, c = self._call(name)
        low, high = ctypes.c_int(0), ctypes.c_int(0)
        mark = driver._message_count
        result = c["getPropertyRange"](driver.grabber, camera.port, _encode(name),
                                       ctypes.byref(low), ctypes.byref(high)) \
            if c["getPropertyRange"] else 0
        if result != 1:
            driver._fail(PropertyError, f"getPropertyRange({driver.grabber}, {camera.port}, "
                         f"{name!r})", result, mark)
        return low.value, high.value


class Camera:
    """A camera open on a port of a `Driver` (made by `Driver.open`).

    Attributes
    ----------
    name : str
        The camera configuration name.
    port : int
    width, height : int
        The image size in pixels (a scanner's is read again before each grab: calibration sets
        and the scan count change it).
    bits : int
        Bits per pixel (property ``PixelSize``; a scanner's are its first member camera's).
    is_scanner : bool
        Whether the name is a scanner of ``Mosaicor.ini`` (grabs take ``ScanCount`` triggers).
    members : list of Camera
        The member cameras that were opened for this scanner.
    properties : Properties
        ``cam.properties["Overlap"]``, ``cam.properties["Overlap"] = 1``,
        ``cam.properties.range("Overlap")``.
    """

    def __init__(self, driver, name, port, width, height, scanner):
        self._driver = driver
        self.name = name
        self.port = port
        self.width = width
        self.height = height
        self.bits = None
        self.is_scanner = scanner
        self.members = []
        self.properties = Properties(self)
        self._open = True
        self._lock = threading.Lock()  # guards the fields below; never held across a C call
        self._armed = None  # the buffer of the grab waiting for its completion
        self._done = threading.Event()
        self._result = None  # (buffer, failed row) of the armed grab
        self._callback = None
        self._completions = 0

    # Image size --------------------------------------------------------------------------

    def _pixel_size(self):
        bits = self.properties.get("PixelSize")
        return bits if bits in (8, 16, 24, 32) else None

    def _refresh_size(self):
        width = self.properties.get("Width") if self.is_scanner else None
        height = self.properties.get("Height") if self.is_scanner else None
        if width and height and width > 0 and height > 0:
            self.width, self.height = width, height

    def _new_buffer(self):
        bytes_per_pixel = self.bits // 8
        if self.width <= 0 or self.height <= 0 or \
                self.width * self.height * bytes_per_pixel > _MAX_IMAGE_BYTES:
            raise DriverError(f"openZeqPort({self._driver.grabber}, {self.port}, {self.name!r})",
                              1, f"no image of {self.width}x{self.height} pixels of {self.bits} "
                              "bits can be read (empty, or larger than 2 GiB)")
        shape, dtype = image_shape(self.height, self.width, bytes_per_pixel)
        return np.empty(shape, dtype)

    @property
    def grabs_per_image(self):
        """``doZeqGrab`` calls that one image takes: a scanner's ``ScanCount``, else 1."""
        if not self.is_scanner:
            return 1
        scans = self.properties.get("ScanCount", 1)
        return scans if 1 <= scans <= 10000 else 1

    # Completions -------------------------------------------------------------------------

    def _read_rows(self, buffer):
        """Reads the current image into buffer; the first row refused, or -1."""
        driver = self._driver
        get_row = driver._c["getZeqGrabRow"]
        grabber, port = driver.grabber, self.port
        rows, cols = buffer.shape[0], buffer.shape[1]
        stride = buffer.strides[0]
        address = buffer.ctypes.data
        last = cols - 1
        for row in range(rows):
            if get_row(grabber, port, address + row * stride, row, 0, last) != 1:
                return row
        return -1

    def _completed(self):
        # On the driver's thread. The rows are read now, before the driver may reuse the image.
        with self._lock:
            self._completions += 1
            buffer = self._armed
            self._armed = None
            callback = self._callback
            if buffer is None and callback is None:
                return
        armed = buffer is not None
        if buffer is None:
            buffer = self._new_buffer()
        failed = self._read_rows(buffer)
        # The callback first: a grab returns after the callback of its image has run.
        if callback is not None:
            if failed >= 0:
                log.error("%s: getZeqGrabRow refused row %d; the callback is not called",
                          self.name, failed)
            else:
                try:
                    callback(self, buffer)
                except Exception:
                    log.exception("the callback of %s failed", self.name)
        if armed:
            with self._lock:
                self._result = (buffer, failed)
            self._done.set()

    @property
    def completions(self):
        """Completion calls seen for this port since it was opened (int)."""
        with self._lock:
            return self._completions

    def set_callback(self, callback):
        """Call a Python function with every image the driver reports on this port.

        Parameters
        ----------
        callback : callable or None
            ``callback(camera, image)``, called on the driver's thread with the image just read
            (a new array each time; the same one that `grab` returns when a grab waits for it,
            after the callback has returned). It may call the driver: properties, commands, `trigger`. Exceptions are logged.
            None stops the calls.
        """
        if callback is not None and not callable(callback):
            raise TypeError("the callback must be callable or None")
        with self._lock:
            self._callback = callback

    # Grabbing ----------------------------------------------------------------------------

    def trigger(self, count=None):
        """Start grabs without waiting (``doZeqGrab``).

        Parameters
        ----------
        count : int, optional
            ``doZeqGrab`` calls; by default `grabs_per_image`.

        Raises
        ------
        DriverError
            A ``doZeqGrab`` did not return 1.
        """
        self._check_open()
        driver = self._driver
        for _ in range(self.grabs_per_image if count is None else int(count)):
            mark = driver._message_count
            result = driver._c["doZeqGrab"](driver.grabber, self.port)
            if result != 1:
                driver._fail(DriverError, f"doZeqGrab({driver.grabber}, {self.port})", result,
                             mark)

    def grab(self, timeout=5.0, triggers=None):
        """Grab one image.

        Makes as many ``doZeqGrab`` calls as one image needs (a scanner's ``ScanCount``), waits
        for the completion and returns the image read with ``getZeqGrabRow``.

        Parameters
        ----------
        timeout : float, default 5.0
            Seconds to wait for the completion.
        triggers : int, optional
            ``doZeqGrab`` calls instead of `grabs_per_image`.

        Returns
        -------
        numpy.ndarray
            uint8 of shape (height, width) for 8 bits per pixel, (height, width, 3) for 24 bits
            and (height, width, 4) for 32 bits, bytes in the driver's order (B, G, R[, A] for
            SimCam); uint16 of shape (height, width) for 16 bits.

        Raises
        ------
        GrabTimeout
            No completion within the timeout (a late one is only counted).
        DriverError
            ``doZeqGrab`` or ``getZeqGrabRow`` did not return 1.
        """
        self._check_open()
        driver = self._driver
        self._refresh_size()
        buffer = self._new_buffer()
        with self._lock:
            self._done.clear()
            self._result = None
            self._armed = buffer
        try:
            count = self.grabs_per_image if triggers is None else int(triggers)
            mark = driver._message_count
            self.trigger(count)
            if not self._done.wait(timeout):
                raise GrabTimeout(f"doZeqGrab({driver.grabber}, {self.port})", 1,
                                  f"no completion of {self.name} within {timeout:g} s" +
                                  (f" ({count} grabs)" if count != 1 else "") +
                                  (f"; {m}" if (m := driver._messages_since(mark)) else ""))
        finally:
            with self._lock:
                self._armed = None
                result, self._result = self._result, None
        image, failed = result
        if failed >= 0:
            raise DriverError(f"getZeqGrabRow({driver.grabber}, {self.port}, row={failed})", 0,
                              f"reading row {failed} of {self.name}'s image")
        return image

    def frames(self, n=None, timeout=5.0):
        """Grab images one after the other.

        Parameters
        ----------
        n : int, optional
            How many; endless by default.
        timeout : float, default 5.0
            As for `grab`.

        Yields
        ------
        numpy.ndarray
            Each image, as `grab` returns it.
        """
        count = 0
        while n is None or count < n:
            yield self.grab(timeout=timeout)
            count += 1

    # Commands ----------------------------------------------------------------------------

    def command(self, word, parameters="", reply_size=4096, **values):
        """Execute a command on the port (``execCmd``) and return its reply.

        Parameters
        ----------
        word : str
            The command word, e.g. ``"reset"`` or ``"get"``. ``"imageStatus"`` alone is short
            for ``get`` with ``value=imageStatus``: the scanner's status reply.
        parameters : str or dict, optional
            ``"name=value;name=value"``, or a dict of them.
        reply_size : int, default 4096
            The reply buffer's size in bytes, with the terminating zero.
        **values
            More parameters, added after ``parameters``.

        Returns
        -------
        str
            The reply text (empty when the command replies nothing).

        Raises
        ------
        DriverError
            ``execCmd`` did not return 1.
        """
        self._check_open()
        if isinstance(parameters, dict):
            values = {**parameters, **values}
            parameters = ""
        if word.lower() == "imagestatus" and not parameters and not values:
            word, parameters = "get", "value=imageStatus"
        parts = [parameters] if parameters else []
        parts += [f"{k}={v}" for k, v in values.items()]
        text = ";".join(parts)
        driver = self._driver
        reply = ctypes.create_string_buffer(int(reply_size))
        mark = driver._message_count
        entry = driver._c["execCmd"]
        result = entry(driver.grabber, self.port, _encode(word), _encode(text), reply,
                       len(reply)) if entry else 0
        answer = reply.value.decode(errors="replace")
        if result != 1:
            detail = driver._messages_since(mark)
            if answer:
                detail = f"reply {answer!r}" + (f"; {detail}" if detail else "")
            raise DriverError(f"execCmd({driver.grabber}, {self.port}, {word!r}, {text!r})",
                              result, detail)
        return answer

    def status(self):
        """The scanner's status (``get`` with ``value=imageStatus``) as a dict, e.g.
        ``{'imageCount': 5, 'activeGrabTimeoutCount': 0, ..., 'camera0': {...}}``."""
        return ast.literal_eval(self.command("get", "value=imageStatus"))

    # Closing -----------------------------------------------------------------------------

    def _check_open(self):
        if not self._open:
            raise ValueError(f"{self.name} on port {self.port} is closed")
        self._driver._check_open()

    def close(self):
        """Close the port (``closeZeqPort``), then the member cameras opened for it. Closing
        twice does nothing."""
        if not self._open:
            return
        self._open = False
        driver = self._driver
        with self._lock:
            self._callback = None
            self._armed = None
        if driver._initialized:
            driver._c["closeZeqPort"](driver.grabber, self.port)
        driver._forget(self)
        for member in reversed(self.members):
            member.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "open" if self._open else "closed"
        return (f"<pralix.Camera {self.name!r} port {self.port} {self.width}x{self.height} "
                f"{self.bits} bit {state}>")
