"""ImageFilter: the flat-field correction equals OpenCV's sequence on the same data; errors and
commands."""

import cv2
import numpy as np
import pytest

import pralix

ROWS, COLS = 48, 64


@pytest.fixture(scope="module")
def references(tmp_path_factory):
    """Reference files: a grey one and a colour one, uneven like a lit flat field, with a few
    zeros (elements without flat-field information)."""
    folder = tmp_path_factory.mktemp("references")
    y, x = np.mgrid[0:ROWS, 0:COLS]
    light = 230 - 0.03 * ((x - 40) ** 2 + (y - 20) ** 2)
    grey = np.clip(light, 0, 255).astype(np.uint8)
    grey[0, :5] = 0
    colour = np.dstack([grey, np.clip(light * 0.9, 0, 255), np.clip(light * 0.8 + 7, 0, 255)])
    colour = colour.astype(np.uint8)
    colour[1, :3] = 0
    files = {"grey": folder / "grey.png", "colour": folder / "colour.png"}
    cv2.imwrite(str(files["grey"]), grey)
    cv2.imwrite(str(files["colour"]), colour)
    return files


def opencv_sequence(source, reference_file, options, gain, offset):
    """The correction as OpenCV's operations give it: imread (+ cvtColor), the reference as
    float scaled by 1 / target, divide, and the scaled conversion to 8 bits. That conversion
    rounds quotient * gain + offset once (fused multiply-add) or twice, as OpenCV's code on the
    machine does: both results are returned."""
    keyword = options.split("-f")[1].split()[0].lower() if "-f" in options else None
    read = cv2.imread(str(reference_file),
                      cv2.IMREAD_COLOR if keyword else cv2.IMREAD_UNCHANGED)
    conversions = {"gray": cv2.COLOR_BGR2GRAY, "rgb": cv2.COLOR_BGR2RGB,
                   "bgra": cv2.COLOR_BGR2BGRA, "rgba": cv2.COLOR_BGR2RGBA}
    reference = cv2.cvtColor(read, conversions[keyword]) if keyword in conversions else read
    _, largest, _, _ = cv2.minMaxLoc(read.reshape(-1, 1))
    target = int(options.split("-t")[1].split()[0]) if "-t" in options else int(largest)
    flat = reference.astype(np.float32) * np.float32(1.0 / target)
    flat[reference == 0] = np.inf
    quotient = cv2.divide(source.astype(np.float32), flat)
    g, o = np.float32(1.0 if gain is None else gain), np.float32(0.0 if offset is None else offset)
    fused = (quotient.astype(np.float64) * g + o).astype(np.float32)
    twice = quotient * g + o
    to_bytes = lambda v: np.clip(np.rint(v), 0, 255).astype(np.uint8)  # noqa: E731
    return to_bytes(fused), to_bytes(twice)


def source_image(channels, seed=7):
    rng = np.random.default_rng(seed)
    shape = (ROWS, COLS) if channels == 1 else (ROWS, COLS, channels)
    return rng.integers(0, 256, shape, dtype=np.uint8)


@pytest.mark.parametrize("reference, options, channels, gain, offset", [
    ("grey", "-t200", 1, None, None),
    ("grey", "", 1, 1.5, -10),              # target: the reference's largest value
    ("grey", "-t255", 1, 40.0, 255),         # saturates
    ("colour", "-t180 -fgray", 1, 0.8, 3.25),
    ("colour", "-t150", 3, None, None),      # read unchanged: B, G, R
    ("colour", "-frgb -t120", 3, 2.0, 0.0),
    ("colour", "-fbgra", 4, 1.0, -256),
    ("colour", "-fRGBA -t90", 4, 1.25, 0.5),
])
def test_correction_equals_the_opencv_sequence(references, reference, options, channels, gain,
                                               offset):
    source = source_image(channels)
    with pralix.ImageFilter(references[reference], options) as flat_field:
        corrected = flat_field.correct(source, gain=gain, offset=offset)
    fused, twice = opencv_sequence(source, references[reference], options, gain, offset)
    assert corrected.shape == source.shape and corrected.dtype == np.uint8
    assert np.all((corrected == fused) | (corrected == twice))


def test_in_place_and_a_new_target_value(references):
    source = source_image(1)
    with pralix.ImageFilter(references["grey"], "-t200") as flat_field:
        assert (flat_field.target_value, flat_field.calib_min, flat_field.calib_max) == \
            (200, 0, 230)
        separate = flat_field.correct(source)
        in_place = source.copy()
        assert flat_field.correct(in_place, out=in_place) is in_place
        assert np.array_equal(in_place, separate)
        flat_field.target_value = 100
        assert flat_field.target_value == 100
        expected = opencv_sequence(source, references["grey"], "-t100", None, None)
        assert np.array_equal(flat_field.correct(source), expected[0])


@pytest.mark.parametrize("options, image, gain, offset, code", [
    ("-t200", source_image(1)[:20], None, None, "0xC0000003"),  # another size
    ("-t200", source_image(3), None, None, "0xC0000003"),       # other channels
    ("-t200", source_image(1), 0.0, None, "0xC0000004"),        # gain not above 0
    ("-t200", source_image(1), None, 256.0, "0xC0000004"),      # offset beyond 255
    ("-t-5", source_image(1), None, None, "0xC0000004"),        # target value below 0
])
def test_refused_images_raise_with_the_code(references, options, image, gain, offset, code):
    with pralix.ImageFilter(references["grey"], options) as flat_field:
        with pytest.raises(pralix.FilterError) as raised:
            flat_field.correct(image, gain=gain, offset=offset)
    assert str(raised.value).startswith("ExecuteFilter(")
    assert f"returned {code}: FILTER_" in str(raised.value)


def test_filter_without_reference_and_bad_commands(tmp_path):
    with pralix.ImageFilter(tmp_path / "missing.png") as flat_field:
        assert flat_field.calib_max == 0
        with pytest.raises(pralix.FilterError, match="0xC0000003: FILTER_NO_MATCH"):
            flat_field.correct(source_image(1))
        with pytest.raises(pralix.FilterError,
                           match=r"ExecuteCommand\('get;value=gain'\) returned 0xA0000002"):
            flat_field.command("get;value=gain")
    with pytest.raises(pralix.FilterError, match=r"CreateFilter\('x', None, ''\) returned null"):
        pralix.ImageFilter(None, kind="x")
    with pytest.raises(TypeError, match="uint8"):
        pralix.ImageFilter(None).correct(np.zeros((4, 4), np.float32))
