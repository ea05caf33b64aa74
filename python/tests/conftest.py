"""Fixtures of the pralix tests: the build tree they run against and small system folders.

The package is imported from the build tree (PYTHONPATH=build/<preset>/python, as
scripts/python-test.sh sets it); its programs are in bin/ beside python/.
"""

import os
import subprocess
import textwrap

import pytest

import pralix

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(pralix.__file__))))
DEMO = os.path.join(SOURCE_ROOT, "examples", "demo")


def program(name):
    path = os.path.join(BUILD, "bin", name)
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built")
    return path


def run(*arguments, **options):
    return subprocess.run(arguments, check=True, capture_output=True, text=True, **options)


@pytest.fixture(scope="session")
def host_images(tmp_path_factory):
    """Images of the demo written by the command-line host: its cameras (SimCam directly) and
    its scanner (Mosaicor), three of each, as <folder>/<name>_000N.png."""
    out = tmp_path_factory.mktemp("host")
    host = program("host")
    run(host, "--system", DEMO, "--driver", "SimCam.so", "--cameras", "cam1,cam2", "--grabs",
        "3", "--out", str(out / "cameras"), "--no-progress")
    run(host, "--system", DEMO, "--scanner", "Scanner0001", "--grabs", "3", "--out",
        str(out / "scanner"), "--no-progress")
    return out


@pytest.fixture
def simcam_system(tmp_path):
    """Writes a SimCam system folder: make(**keys of [Camera1]) returns its path."""
    def make(**camera):
        keys = {"Name": "cam", "Width": 64, "Height": 48, "BitsPerPixel": 8, **camera}
        lines = "\n".join(f"{key}={value}" for key, value in keys.items())
        (tmp_path / "SimCam.ini").write_text(
            "[SimCam]\nCameras=1\nPorts=4\nLogRows=0\n[Camera1]\n" + lines + "\n")
        return str(tmp_path)
    return make


@pytest.fixture
def ramp():
    """The bytes of SimCam's ramp image n (from 0) of a camera: (x + 2y + 3k + 5n + 11 seed)."""
    import numpy as np

    def image(n, width, height, channels=1, seed=1):
        y, x, k = np.meshgrid(np.arange(height), np.arange(width), np.arange(channels),
                              indexing="ij")
        pixels = ((x + 2 * y + 3 * k + 5 * n + 11 * seed) % 256).astype(np.uint8)
        return pixels[:, :, 0] if channels == 1 else pixels
    return image


def scanner_ini(path, text):
    path.write_text(textwrap.dedent(text))
