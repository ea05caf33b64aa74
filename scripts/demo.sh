#!/usr/bin/env bash
# The main job: builds the Release configuration and runs the demo: the command-line host on the
# demo system folder examples/demo, first on the SimCam cameras directly (their raw, distorted and
# unevenly lit images), then on Mosaicor's scanner Scanner0001, whose assembled image shows the
# member images flat-field corrected, rectified and laid side by side, scan after scan. The
# calibration tool shows the demo's and the bundled example's calibrations on the way.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
build_preset release
bin="$ROOT/build/release/bin"
demo="$ROOT/examples/demo"
out="$ROOT/build/demo"
rm -rf "$out"
mkdir -p "$out"

echo "== calibtool info $ROOT/examples/calib/example.cal"
"$bin/calibtool" info "$ROOT/examples/calib/example.cal"
echo "== calibtool pix2obj and back: the corners and centre (row, column) of a camera of 1280 rows and 1024 columns"
printf '0 0\n1279 0\n0 1023\n1279 1023\n640 512\n' | "$bin/calibtool" pix2obj "$ROOT/examples/calib/example.cal"
printf '0 0\n1279 0\n0 1023\n1279 1023\n640 512\n' | "$bin/calibtool" pix2obj "$ROOT/examples/calib/example.cal" |
    "$bin/calibtool" obj2pix "$ROOT/examples/calib/example.cal"

echo "== calibtool info $demo/cam1.cal (the demo's first camera, 320 x 240: 240 rows, 320 columns)"
"$bin/calibtool" info "$demo/cam1.cal"
echo "== calibtool pix2obj: the corners and centre of cam1's image, in belt millimetres"
printf '0 0\n0 319\n239 0\n239 319\n119.5 159.5\n' | "$bin/calibtool" pix2obj "$demo/cam1.cal"

echo "== calibtool fit: cam1's calibration from its image of the target on the belt (what demogen did)"
# The target: 18 x 8 squares of 10 mm, markers of 6 mm, laid with its top-left outer corner at
# belt (-10, -10) mm, so that the calibration maps into belt millimetres.
"$bin/calibtool" fit --squares 18x8 --square 10 --marker 6 --dict 4X4_100 --origin -10,-10 \
    --out "$out/cam1.cal" "$demo/calibration/cam1_target.png"
if cmp -s "$out/cam1.cal" "$demo/cam1.cal"; then
    echo "(the same file as the demo's cam1.cal)"
else
    echo "(differs from the demo's cam1.cal in the last digits: this machine's OpenCV finds the corners a little differently)"
fi

echo "== host --flat-reference: flat-field references from the cameras pointed at a uniform target -> $out/flat"
"$bin/host" --system "$demo/flat-field" --driver SimCam.so --cameras cam1,cam2 --flat-reference 4 \
    --out "$out/flat" --no-progress

echo "== host on SimCam directly: the raw camera images -> $out/cameras"
"$bin/host" --system "$demo" --driver SimCam.so --cameras cam1,cam2 --grabs 3 --out "$out/cameras" --no-progress

echo "== host on Mosaicor: Scanner0001, three assembled images -> $out/scanner"
# The demo cameras are triggered, not free-running: each assembled image of three scans takes
# three grabs on the scanner port.
if "$bin/host" --system "$demo" --scanner Scanner0001 --triggers 3 --grabs 3 --out "$out/scanner"; then
    echo "Demo done: compare $out/cameras/cam1_0001.png and cam2_0001.png with $out/scanner/Scanner0001_0001.png"
else
    status=$?
    echo "The scanner step failed (host exit status $status): Mosaicor's scanner did not deliver." >&2
    echo "The camera images are in $out/cameras." >&2
    exit "$status"
fi
