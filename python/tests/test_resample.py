"""Resampler: the demo's flat-field corrected, rectified member images equal the cells of the
scanner image that Mosaicor assembles; window cuts, crops and regions; errors."""

import os

import cv2
import numpy as np
import pytest

import pralix
from conftest import DEMO

# The demo's Mosaicor.ini: cells of 50 x 80 mm at 0.25 mm per pixel, cam1's field from y = 0,
# cam2's from y = 80; three scans one under the other, the cameras side by side.
CELL = (200, 320)
CAMERAS = [("cam1", (25.0, 40.0)), ("cam2", (25.0, 120.0))]


@pytest.mark.parametrize("column, camera", enumerate(CAMERAS))
@pytest.mark.parametrize("scan", [0, 1, 2])
def test_corrected_rectified_images_equal_the_scanner_cells(host_images, column, camera, scan):
    name, center = camera
    raw = cv2.imread(os.path.join(DEMO, name, f"scan{scan + 1}.pgm"), cv2.IMREAD_UNCHANGED)
    with pralix.ImageFilter(os.path.join(DEMO, f"{name}_flat.png"), "-t200 -fgray") as flat, \
            pralix.Resampler(os.path.join(DEMO, f"{name}.cal"), raw.shape, center, (50, 80),
                             CELL) as resampler:
        cell = resampler.resample(flat.correct(raw))
    scanner = cv2.imread(str(host_images / "scanner" / "Scanner0001_0001.png"),
                         cv2.IMREAD_UNCHANGED)
    rows, cols = CELL
    assert np.array_equal(cell, scanner[scan * rows:(scan + 1) * rows,
                                        column * cols:(column + 1) * cols])


def image(channels):
    rng = np.random.default_rng(3)
    shape = (30, 40) if channels == 1 else (30, 40, channels)
    return rng.integers(0, 256, shape, dtype=np.uint8)


@pytest.mark.parametrize("channels", [1, 3, 4])
@pytest.mark.parametrize("center, size, window", [
    ((10.5, 20.5), (5, 7), np.s_[8:13, 17:24]),
    ((2.0, 10.0), (5, 8), np.s_[0:4, 6:14]),   # first row at -0.5: one row fewer
    ((15.0, 20.0), (30, 40), np.s_[0:30, 0:40]),
])
def test_uncalibrated_cut_is_the_window(channels, center, size, window):
    source = image(channels)
    with pralix.Resampler(None, source.shape[:2], center, size, size) as resampler:
        assert np.array_equal(resampler.resample(source), source[window])


def test_crop_and_region_move_the_window():
    source = image(1)
    with pralix.Resampler(None, source.shape, (5.0, 6.0), (4, 6), (4, 6)) as resampler:
        resampler.set_crop(10, 20, 15, 18)
        assert np.array_equal(resampler.resample(source), source[10:25, 20:38][3:7, 3:9])
        resampler.set_roi((8.0, 9.0))
        assert np.array_equal(resampler.resample(source), source[10:25, 20:38][6:10, 6:12])
        resampler.set_crop()
        assert np.array_equal(resampler.resample(source), source[6:10, 6:12])
        assert resampler.set_mode(2) in range(4) and resampler.set_mode(1) == 2


@pytest.mark.parametrize("call, error, text", [
    (lambda r: r.resample(np.zeros((10, 10), np.uint8)), pralix.ResamplerError,
     "ResampleBuffer(image 10x10x1) returned null: the instance takes images of 30x40 pixels"),
    (lambda r: (r.set_crop(25, 0, 10, 0), r.resample(image(1))), pralix.ResamplerError,
     "ResampleBuffer(image 30x40x1) returned null: a crop or window outside the input"),
    (lambda r: r.set_mode(4), pralix.ResamplerError, "SetResampleMode(4) returned -1"),
    (lambda r: r.resample(np.zeros((30, 40, 2), np.uint8)), ValueError, "has 2 channels"),
])
def test_resampler_errors(call, error, text):
    with pralix.Resampler(None, (30, 40), (5.0, 6.0), (4, 6), (4, 6)) as resampler:
        with pytest.raises(error) as raised:
            call(resampler)
    assert str(raised.value).startswith(text) or text in str(raised.value)


def test_missing_calibration_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        pralix.Resampler(tmp_path / "none.cal", (30, 40), (5, 6), (4, 6), (4, 6))
