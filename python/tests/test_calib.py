"""Calibration: what a file holds, and point mapping over arrays, as calibtool (C++) prints
them."""

import os

import numpy as np
import pytest

import pralix
from conftest import DEMO, SOURCE_ROOT, program, run

FILES = [os.path.join(SOURCE_ROOT, "examples", "calib", "example.cal"),
         os.path.join(DEMO, "cam1.cal"), os.path.join(DEMO, "cam2.cal")]


def calibtool_lines(command, path, points):
    """calibtool's mapping of the points (one pair per line on standard input)."""
    given = "".join(f"{x!r} {y!r}\n" for x, y in points.reshape(-1, 2).tolist())
    return run(program("calibtool"), command, path, input=given).stdout.splitlines()


def printed(points):
    """Points as calibtool prints them: %.6g of each float coordinate."""
    return [f"{x:.6g} {y:.6g}" for x, y in points.reshape(-1, 2).tolist()]


@pytest.mark.parametrize("path", FILES)
def test_mapping_equals_calibtool(path):
    y, x = np.mgrid[-20:1300:110, -20:1100:90]
    pixels = np.stack([x, y], axis=-1).astype(np.float32) / (1 if "example" in path else 4)
    with pralix.Calibration(path) as calibration:
        objects = calibration.pix_to_obj(pixels)
        back = calibration.obj_to_pix(objects)
    assert objects.shape == pixels.shape and objects.dtype == np.float32
    assert printed(objects) == calibtool_lines("pix2obj", path, pixels)
    assert printed(back) == calibtool_lines("obj2pix", path, objects)


def test_what_the_file_holds():
    with pralix.Calibration(FILES[0]) as calibration:
        assert (calibration.model, calibration.order) == (3, 3)
        assert calibration.polynomial.shape == (10, 2)
        file_values = [0, 0, 0, 0, 0, 0, 0, -2e-8, 0, 0, 0, 0, -2e-8, 0, 0, 0, 0, -2e-8, -2e-8, 0]
        assert calibration.polynomial.ravel().tolist() == pytest.approx(file_values, abs=1e-15)
        assert calibration.din_box.tolist() == [-640, -512, 640, 512]
        assert calibration.pix_din[2].tolist() == [-640, -512, 1]
        assert calibration.pose.diagonal().tolist() == pytest.approx([0.1, 0.1, 1])
        assert calibration.pix_to_obj((640, 512)).tolist() == [0, 0]  # the centre: no distortion


def test_calibration_errors(tmp_path):
    bad = tmp_path / "bad.cal"
    bad.write_text("Model=3\n")  # no section
    with pytest.raises(pralix.CalibrationError) as raised:
        pralix.Calibration(bad)
    assert str(raised.value).startswith(f"__loadPose2D({str(bad)!r}) returned 0")
    with pytest.raises(FileNotFoundError):
        pralix.Calibration(tmp_path / "none.cal")
    with pralix.Calibration(FILES[0]) as calibration, pytest.raises(ValueError, match="2"):
        calibration.pix_to_obj([1, 2, 3])
