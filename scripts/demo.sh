#!/usr/bin/env bash
# The main job: builds the Release configuration and runs the calibration tool on the bundled
# example calibration.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
build_preset release
calibtool="$ROOT/build/release/bin/calibtool"
example="$ROOT/examples/calib/example.cal"
echo "== calibtool info $example"
"$calibtool" info "$example"
echo "== calibtool pix2obj: the image corners and centre of a 1280 x 1024 camera"
printf '0 0\n1279 0\n0 1023\n1279 1023\n640 512\n' | "$calibtool" pix2obj "$example"
echo "== calibtool obj2pix: back again"
printf '0 0\n1279 0\n0 1023\n1279 1023\n640 512\n' | "$calibtool" pix2obj "$example" | "$calibtool" obj2pix "$example"
