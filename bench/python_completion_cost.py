"""What Python's GIL costs per image: the completion callback's way into Python, and whole grabs
from Python against the command-line host.

Run against a build (Debian's python3):
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_completion_cost.py

It prints
1. the completion's way into Python on the thread that called doZeqGrab (SimCam with
   Synchronous=1 reports inside doZeqGrab): doZeqGrab with no callback registered, with the
   package's callback (GIL taken, dispatch, nothing to read) and with a Python callback that
   gets a 1 x 1 image; the differences are the cost per image;
2. whole grabs of a 640 x 480 SimCam camera and of the demo's scanner, Python's grab() against
   the host's own figures (trigger to completion plus reading the rows), per image;
3. the same camera's grabs while another Python thread computes (holds the GIL): the driver's
   thread then waits for the GIL, up to sys.getswitchinterval() per hand-over.
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import pralix

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(pralix.__file__))))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "examples", "demo")


def processor():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"


def simcam_folder(folder, **camera):
    keys = {"Name": "cam", "Width": 640, "Height": 480, "BitsPerPixel": 8, **camera}
    with open(os.path.join(folder, "SimCam.ini"), "w") as ini:
        ini.write("[SimCam]\nCameras=1\nPorts=4\nLogRows=0\n[Camera1]\n")
        ini.write("".join(f"{key}={value}\n" for key, value in keys.items()))
    return folder


def per_call_us(function, count):
    """Median of 5 runs of count calls, in microseconds per call."""
    runs = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(count):
            function()
        runs.append((time.perf_counter() - start) / count * 1e6)
    return statistics.median(runs)


def callback_entry(folder):
    simcam_folder(folder, Width=1, Height=1, Synchronous=1)
    with pralix.Driver("SimCam.so", system=folder) as driver, driver.open("cam") as camera:
        grab = driver._c["doZeqGrab"]  # the bare entry point: no Python around the call
        register = driver._c["setCompleteCallback"]
        port = camera.port
        register(0, port, pralix.driver.COMPLETE_CALLBACK())  # null: no callback
        bare = per_call_us(lambda: grab(0, port), 20000)
        register(0, port, driver._binding.complete_proc)
        entered = per_call_us(lambda: grab(0, port), 20000)
        camera.set_callback(lambda cam, image: None)
        called = per_call_us(lambda: grab(0, port), 20000)
    return bare, entered, called


def host_figures(arguments):
    """The host's mean trigger-to-completion and reading times (ms) for the arguments."""
    output = subprocess.run([os.path.join(BUILD, "bin", "host"), "--no-progress"] + arguments,
                            check=True, capture_output=True, text=True).stdout
    means = re.findall(r"/ mean ([0-9.]+) /", output)
    return float(means[0]), float(means[1])


def python_grabs(library, system, name, count, busy=False):
    """Mean and 99th percentile of grab() in ms, over count grabs after 5 unmeasured ones."""
    stop = threading.Event()

    def compute():
        while not stop.is_set():
            sum(i * i for i in range(1000))

    worker = threading.Thread(target=compute) if busy else None
    times = []
    with pralix.Driver(library, system=system) as driver, driver.open(name) as camera:
        for _ in range(5):
            camera.grab()
        if worker:
            worker.start()
        try:
            for _ in range(count):
                start = time.perf_counter()
                camera.grab()
                times.append((time.perf_counter() - start) * 1e3)
        finally:
            stop.set()
            if worker:
                worker.join()
    times.sort()
    return statistics.mean(times), times[int(len(times) * 0.99) - 1]


def main():
    print(f"processor: {processor()}, {os.cpu_count()} cores; Python {sys.version.split()[0]}, "
          f"switch interval {sys.getswitchinterval() * 1e3:g} ms")
    with tempfile.TemporaryDirectory() as folder:
        bare, entered, called = callback_entry(folder)
        print(f"1. doZeqGrab reporting on the caller's thread: {bare:.2f} us without a callback, "
              f"{entered:.2f} us with the package's (+{entered - bare:.2f} us: the GIL and the "
              f"dispatch), {called:.2f} us with a Python callback getting a 1 x 1 image "
              f"(+{called - bare:.2f} us)")

        simcam_folder(folder)
        count = 300
        completion, reading = host_figures(["--system", folder, "--driver", "SimCam.so",
                                            "--cameras", "cam", "--grabs", str(count)])
        mean, p99 = python_grabs("SimCam.so", folder, "cam", count)
        print(f"2. SimCam 640 x 480, {count} grabs: host {completion + reading:.3f} ms per image "
              f"({completion:.3f} to completion + {reading:.3f} reading the rows); Python grab() "
              f"{mean:.3f} ms (99% within {p99:.3f} ms): +{mean - completion - reading:.3f} ms")
        count = 100
        completion, reading = host_figures(["--system", DEMO, "--scanner", "Scanner0001",
                                            "--grabs", str(count)])
        mean, p99 = python_grabs("Mosaicor.so", DEMO, "Scanner0001", count)
        print(f"   demo scanner 640 x 600 (3 scans), {count} grabs: host "
              f"{completion + reading:.2f} ms ({completion:.2f} + {reading:.2f}); Python "
              f"{mean:.2f} ms (99% within {p99:.2f} ms): +{mean - completion - reading:.2f} ms")

        count = 100
        idle, idle99 = python_grabs("SimCam.so", folder, "cam", count)
        busy, busy99 = python_grabs("SimCam.so", folder, "cam", count, busy=True)
        print(f"3. SimCam 640 x 480 while another Python thread computes: {busy:.2f} ms per grab "
              f"(99% within {busy99:.2f} ms) against {idle:.2f} ms ({idle99:.2f} ms) alone")


if __name__ == "__main__":
    main()
