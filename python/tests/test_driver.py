"""Driver and Camera: grabbing from Mosaicor and SimCam, properties, commands, errors, callbacks
from the driver's threads, and memory over many open/grab/close cycles."""

import os
import threading

import cv2
import numpy as np
import pytest

import pralix
from conftest import BUILD, DEMO


@pytest.mark.parametrize("library, names, folder", [
    ("Mosaicor.so", ["Scanner0001"], "scanner"),  # member cameras opened from Mosaicor.ini
    ("SimCam.so", ["cam1", "cam2"], "cameras"),
])
def test_images_equal_the_hosts(host_images, library, names, folder):
    with pralix.Driver(library, system=DEMO) as driver:
        cameras = [driver.open(name) for name in names]
        grabbed = {name: [] for name in names}
        for _ in range(3):  # the host grabs every camera once per round, as here
            for camera in cameras:
                grabbed[camera.name].append(camera.grab(timeout=5.0))
    for name, images in grabbed.items():
        for number, image in enumerate(images, 1):
            written = cv2.imread(str(host_images / folder / f"{name}_{number:04d}.png"),
                                 cv2.IMREAD_UNCHANGED)
            assert image.dtype == np.uint8 and image.shape == written.shape
            assert np.array_equal(image, written), f"{name} image {number}"


def test_scanner_opens_its_member_cameras_and_closes_them_after_itself():
    with pralix.Driver("Mosaicor.so", system=DEMO) as driver:
        assert driver.cameras == ["cam1", "cam2"] + [f"Scanner000{n}" for n in range(1, 7)]
        scanner = driver.open("Scanner0001")
        assert scanner.is_scanner and scanner.port == 2
        assert [(m.name, m.port) for m in scanner.members] == [("cam1", 0), ("cam2", 1)]
        assert (scanner.width, scanner.height, scanner.bits) == (640, 600, 8)
        assert scanner.grabs_per_image == 3
        scanner.close()
        assert driver.open_cameras == []


@pytest.mark.parametrize("bits, shape", [(8, (48, 64)), (24, (48, 64, 3)), (32, (48, 64, 4))])
def test_frames_carry_the_drivers_bytes(simcam_system, ramp, bits, shape):
    with pralix.Driver("SimCam.so", system=simcam_system(BitsPerPixel=bits)) as driver:
        with driver.open("cam") as camera:
            assert camera.bits == bits and not camera.is_scanner
            images = list(camera.frames(3))
    for n, image in enumerate(images):
        assert image.shape == shape
        assert np.array_equal(image, ramp(n, 64, 48, bits // 8))


def test_properties_and_commands():
    with pralix.Driver("Mosaicor.so", system=DEMO) as driver, \
            driver.open("Scanner0001") as scanner:
        scanner.properties["Overlap"] = 2
        assert scanner.properties["Overlap"] == 2
        assert scanner.properties["ScanCount"] == 3
        assert scanner.properties.get("NoSuchProperty", -7) == -7
        # Another word goes to every member camera; SimCam answers "ping" on an open port.
        assert scanner.command("ping") == "pongpong"
        scanner.grab()
        status = scanner.status()
        assert status["imageCount"] == 1 and status["camera1"]["imageCount"] == 3
        assert scanner.command("imageStatus") == scanner.command("get", value="imageStatus")


@pytest.mark.parametrize("action, kind, text", [
    (lambda d, c: c.properties["NoSuch"], pralix.PropertyError,
     "getProperty(0, 3, 'NoSuch') returned 0"),
    (lambda d, c: c.properties.__setitem__("PixelSize", 16), pralix.PropertyError,
     "setProperty(0, 3, 'PixelSize', 16) returned 0"),
    (lambda d, c: c.command("nosuch", "a=1"), pralix.DriverError,
     "execCmd(0, 3, 'nosuch', 'a=1') returned 0"),
    (lambda d, c: c.grab(), pralix.DriverError, "getZeqGrabRow(0, 3, row=5) returned 0"),
    (lambda d, c: d.open("nope"), pralix.DriverError,
     "openZeqPort(0, 0, 'nope') returned 0: the driver's cameras are: cam"),
])
def test_driver_errors_name_the_call_and_its_result(simcam_system, action, kind, text):
    with pralix.Driver("SimCam.so", system=simcam_system(FailRow=5)) as driver:
        with driver.open("cam", port=3) as camera:
            with pytest.raises(pralix.PralixError) as raised:
                action(driver, camera)
    assert type(raised.value) is kind
    assert str(raised.value).startswith(text)
    assert raised.value.result == 0


def test_a_grab_without_completion_times_out(simcam_system):
    with pralix.Driver("SimCam.so", system=simcam_system(DropImage=1)) as driver, \
            driver.open("cam") as camera:
        camera.grab()
        with pytest.raises(TimeoutError) as raised:
            camera.grab(timeout=0.3)
        assert isinstance(raised.value, pralix.GrabTimeout)
        assert "doZeqGrab(0, 0)" in str(raised.value) and "0.3 s" in str(raised.value)
        camera.grab()  # the next image comes


def test_initialize_failure_says_what_the_driver_did(tmp_path):
    with pytest.raises(pralix.DriverError) as raised:
        pralix.Driver("Mosaicor.so", system=tmp_path)
    assert str(raised.value).startswith(f"initialize({str(tmp_path)!r}) returned 0")
    assert "wrote a default" in str(raised.value)
    pralix.Driver("SimCam.so", system=DEMO).close()  # nothing stays open


@pytest.mark.parametrize("name", ["SimCam.so", "SimCam.dll"])
def test_bare_names_are_found_in_the_build_trees_library_folder(name):
    folder = os.path.join(BUILD, "lib")
    assert pralix.library_folders()[0] == folder
    assert pralix.load_library(name)[1] == os.path.join(folder, "SimCam.so")


@pytest.mark.parametrize("library, text", [
    ("NoSuchDriver.so", "cannot load the library NoSuchDriver.so (looked for in "),
    ("PralixCalib.so", "is not a camera-driver library: it lacks initialize, finalize"),
])
def test_library_errors(library, text):
    with pytest.raises(pralix.LibraryError) as raised:
        pralix.Driver(library, system=DEMO)
    assert text in str(raised.value)


def test_one_driver_per_library_and_nothing_after_close():
    driver = pralix.Driver("SimCam.so", system=DEMO)
    camera = driver.open("cam1")
    with pytest.raises(pralix.DriverError, match="open already in this process"):
        pralix.Driver("SimCam.so", system=DEMO)
    driver.close()
    with pytest.raises(ValueError, match="closed"):
        camera.grab()
    with pytest.raises(ValueError, match="closed"):
        driver.open("cam1")
    with pralix.Driver("SimCam.so", system=DEMO) as again:
        again.open("cam1").grab()


def test_scanner_callback_calls_back_into_the_driver():
    # Mosaicor calls the scanner's completion on its own threads, holding the scanner's lock;
    # the callback reads a property and the status of that same scanner.
    seen = []

    def on_image(camera, image):
        seen.append((image, camera.properties["Width"], camera.status()["imageCount"],
                     threading.get_ident()))

    with pralix.Driver("Mosaicor.so", system=DEMO) as driver, \
            driver.open("Scanner0001") as scanner:
        scanner.set_callback(on_image)
        grabbed = list(scanner.frames(3))
    assert [s[1:3] for s in seen] == [(640, 1), (640, 2), (640, 3)]
    assert all(s[0] is image for s, image in zip(seen, grabbed))
    assert all(s[3] != threading.get_ident() for s in seen)


@pytest.mark.parametrize("synchronous", [0, 1])
def test_callback_triggers_the_next_image_from_the_drivers_thread(simcam_system, ramp,
                                                                  synchronous):
    # Each image's callback starts the next grab; with Synchronous=1 SimCam reports inside
    # doZeqGrab, so the callbacks nest on the caller's thread. Meanwhile this thread reads
    # properties of the same port.
    wanted = 20
    images = []
    done = threading.Event()

    def on_image(camera, image):
        images.append(image)
        if len(images) < wanted:
            camera.trigger()
        else:
            done.set()

    system = simcam_system(Synchronous=synchronous, Width=32, Height=8)
    with pralix.Driver("SimCam.so", system=system) as driver, driver.open("cam") as camera:
        camera.set_callback(on_image)
        camera.trigger()
        while not done.wait(0.001):
            assert camera.properties["Width"] == 32
        assert done.wait(5)
        camera.set_callback(None)
        assert camera.properties["GrabCount"] == wanted
    assert all(np.array_equal(image, ramp(n, 32, 8)) for n, image in enumerate(images))


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_open_grab_close_cycles_do_not_grow_memory():
    def cycle():
        with pralix.Driver("Mosaicor.so", system=DEMO) as driver, \
                driver.open("Scanner0001") as scanner:
            scanner.set_callback(lambda camera, image: None)
            scanner.grab()

    for _ in range(10):  # caches, lazily bound symbols, the allocator's pools
        cycle()
    before = _resident_bytes()
    for _ in range(100):
        cycle()
    growth = _resident_bytes() - before
    # One cycle holds about 3 MiB (the scanner's images, the resampler's maps): a leak of a
    # fraction of it per cycle would pass the bound many times over.
    assert growth < 8 * 2**20, f"resident memory grew by {growth / 2**20:.1f} MiB"
