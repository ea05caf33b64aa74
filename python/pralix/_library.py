"""Finding and loading the project's shared libraries by file name.

A bare name (no folder) is found in the folders the command-line host looks in: those listed
in ``_layout.py`` relative to this package's own folder (the build tree's ``lib/`` beside
``python/``, or the installed plug-in folder beside the installed package, also inside an
unpacked copy of the Debian package), then the system's installed plug-in folder, and last
through the system's search. The folders come first (the host tries the system's search
first), so that a package always takes the libraries it was built or installed with, also when
a library of that name is loaded already (the system's search hands that one out). A ``.dll``
name that does not load is tried again as ``.so``, so one configuration serves both
platforms.
"""

import ctypes
import logging
import os
import sysconfig
import threading

from .errors import LibraryError

log = logging.getLogger("pralix")

_PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))

try:
    # Written by the build (and by the install) with the folders relative to the package.
    from ._layout import LIBRARY_FOLDERS as _RELATIVE_FOLDERS
except ImportError:  # the package straight from the source tree
    _RELATIVE_FOLDERS = ()

_lock = threading.Lock()
_loaded = {}  # path as loaded -> ctypes.CDLL; ctypes never unloads a library


def library_folders():
    """The folders searched for a bare library name after the system's search.

    Returns
    -------
    list of str
        Absolute folder names, in the order they are tried.
    """
    folders = [os.path.normpath(os.path.join(_PACKAGE_FOLDER, f)) for f in _RELATIVE_FOLDERS]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        system = os.path.join("/usr/lib", multiarch, "pralix")
        if system not in folders:
            folders.append(system)
    return folders


def _candidates(name):
    names = [name]
    stem, suffix = os.path.splitext(name)
    if suffix.lower() == ".dll":
        names.append(stem + ".so")
    return names


def _open(path):
    with _lock:
        library = _loaded.get(path)
        if library is None:
            # CDLL, not PyDLL: every call releases the GIL, so a driver thread can run Python
            # callbacks while the caller waits inside the library.
            library = ctypes.CDLL(path)
            _loaded[path] = library
        return library


def load_library(name):
    """Load a shared library by path or bare file name.

    Parameters
    ----------
    name : str or os.PathLike
        A path, or a bare file name such as ``"Mosaicor.so"``.

    Returns
    -------
    library : ctypes.CDLL
        The loaded library (one object per file for the whole process).
    path : str
        Where it was loaded from: the path of the file, or the name as given when the system's
        search found it.

    Raises
    ------
    LibraryError
        When nothing loads; the message lists where a bare name was looked for.
    """
    name = os.fspath(name)
    if not name:
        raise LibraryError("an empty library name")
    bare = os.sep not in name
    first_reason = None
    for candidate in _candidates(name):
        attempts = [candidate]
        if bare:
            attempts = [os.path.join(f, candidate) for f in library_folders()] + attempts
        for attempt in attempts:
            if attempt != candidate and not os.path.isfile(attempt):
                continue
            path = os.path.realpath(attempt) if os.sep in attempt else attempt
            try:
                library = _open(path)
            except OSError as error:
                if first_reason is None:
                    first_reason = str(error)
                continue
            log.debug("loaded %s as %s", name, path)
            return library, path
    looked = f" (looked for in {', '.join(library_folders())} and as given)" if bare else ""
    reason = f": {first_reason}" if first_reason else ""
    raise LibraryError(f"cannot load the library {name}{looked}{reason}")


def bind(library, path, name, restype, argtypes, required=True):
    """A new function object for one entry point, with its C types set.

    Parameters
    ----------
    library : ctypes.CDLL
    path : str
        The library's path, for the error message.
    name : str
        The exported name.
    restype, argtypes
        The C result and argument types.
    required : bool
        Whether a missing entry point is an error; otherwise None is returned for it.

    Raises
    ------
    LibraryError
        When a required entry point is missing.
    """
    try:
        function = library[name]  # a fresh object: its types are this caller's own
    except AttributeError:
        if required:
            raise LibraryError(f"{path} lacks the entry point {name}") from None
        return None
    function.restype = restype
    function.argtypes = argtypes
    return function


class OwnedHandle:
    """A handle of one of the libraries (or a structure it fills) that this object releases: by
    ``close()``, at the end of a ``with`` block or when the object is collected. Subclasses set
    ``_handle``, ``_release`` (the library's release function) and ``_lock``."""

    _handle = None

    def close(self):
        """Release the handle through the library. Closing twice does nothing."""
        with self._lock:
            if self._handle:
                self._release(self._handle)
                self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()
