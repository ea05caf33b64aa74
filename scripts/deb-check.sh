#!/usr/bin/env bash
# The Debian package, checked as a user receives it: builds it (scripts/package-deb.sh), unpacks
# it with dpkg-deb -x into a temporary root (a relocated install: nothing set, nothing in /usr),
# runs the demo from the unpacked programs, libraries and examples and compares its images with
# the build tree's, runs the Python example (examples/python/first_grab.py) from the unpacked
# package with PYTHONPATH at its Python folder and checks that it takes the unpacked libraries
# and grabs the host's image, checks that the runs left the installed examples as they were, and
# runs lintian (no errors allowed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
deb=$(bash "$ROOT/scripts/package-deb.sh" | tail -n 1)
echo "== $deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
examples="$root/usr/share/pralix/examples"
(cd "$root" && find usr/share/pralix -type f -exec md5sum {} + | sort) > "$work/examples.before"

echo "== pralix-calibtool from the unpacked package"
"$bin/pralix-calibtool" info "$examples/calib/example.cal" > "$work/info.txt"
echo "640 512" | "$bin/pralix-calibtool" pix2obj "$examples/calib/example.cal"

echo "== pralix-host: the demo's cameras and scanner from the unpacked package"
"$bin/pralix-host" --system "$examples/demo" --driver SimCam.so --cameras cam1,cam2 --grabs 3 \
    --out "$work/installed/cameras" --no-progress
# Through PATH, as a user starts it: the host finds its libraries from its own file, not from
# the name it was started by.
PATH="$bin:$PATH" pralix-host --system "$examples/demo" --scanner Scanner0001 --triggers 3 \
    --grabs 3 --out "$work/installed/scanner" --no-progress

echo "== the same from the build tree"
tree="$ROOT/build/release/bin"
"$tree/host" --system "$ROOT/examples/demo" --driver SimCam.so --cameras cam1,cam2 --grabs 3 \
    --out "$work/tree/cameras" --no-progress >/dev/null
"$tree/host" --system "$ROOT/examples/demo" --scanner Scanner0001 --triggers 3 --grabs 3 \
    --out "$work/tree/scanner" --no-progress >/dev/null
if ! diff -r "$work/tree" "$work/installed"; then
    echo "error: the installed demo's images differ from the build tree's" >&2
    exit 1
fi
echo "(the installed demo's $(find "$work/installed" -type f | wc -l) images equal the build tree's)"

echo "== Python: the first grab from the unpacked package"
python="$root/usr/lib/python3/dist-packages"
# Debian's python3 with NumPy (the python3 first on PATH may be another interpreter); from the
# folder that holds examples/demo, as the example says.
(cd "$root/usr/share/pralix" && PYTHONPATH="$python" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 examples/python/first_grab.py)
(cd "$root/usr/share/pralix" && PYTHONPATH="$python" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 - "$root" "$work/tree/scanner/Scanner0001_0001.png") <<'PYTHON'
import sys
import cv2
import numpy as np
import pralix
root, expected = sys.argv[1:]
assert pralix.__file__.startswith(root), pralix.__file__
for name in ("Mosaicor.so", "PralixImageFilter.so", "PralixResample.so", "PralixCalib.so"):
    path = pralix.load_library(name)[1]
    assert path.startswith(root + "/usr/lib/"), f"{name} was loaded from {path}"
with pralix.Driver("Mosaicor.so", system="examples/demo") as driver:
    with driver.open("Scanner0001") as cam:
        image = cam.grab(timeout=5.0)
assert np.array_equal(image, cv2.imread(expected, cv2.IMREAD_UNCHANGED)), "image 1 differs"
print("(the package's Python folder loads the unpacked libraries; its grab equals the host's)")
PYTHON

(cd "$root" && find usr/share/pralix -type f -exec md5sum {} + | sort) > "$work/examples.after"
if ! diff "$work/examples.before" "$work/examples.after"; then
    echo "error: running the demo changed the installed examples" >&2
    exit 1
fi

echo "== lintian"
lintian --fail-on error "$deb"
echo "Debian package checked: $deb"
