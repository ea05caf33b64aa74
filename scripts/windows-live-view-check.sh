#!/usr/bin/env bash
# Runs the live view's tests against host.exe of a release zip under Wine (x64 by default, or
# x86: the 32-bit deliverable under 32-bit Wine): the host under Wine serves the demo's scanner
# on loopback, and the Linux test program checks it from outside as it checks the Linux host
# (status, the PNG byte-identical to the --out file, the JPEG, the event stream and its end,
# the refusals and limits, the controls, the page in headless Chromium). Needs build/release
# (Linux, with live_view_tests) and build/dist/pralix-windows-ARCH.zip.
#   bash scripts/windows-live-view-check.sh [x64|x86]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
arch=${1:-x64}
[[ $arch == x64 || $arch == x86 ]] || { echo "usage: windows-live-view-check.sh [x64|x86]" >&2; exit 2; }
package=$(unpack_windows_zip "$arch" "$ROOT/build/windows-live-view-$arch")
# The cases that start a host; the others test Linux code that the Windows host does not change.
PRALIX_LIVE_VIEW_HOST="$package/host.exe" \
    "$ROOT/build/release/bin/live_view_tests" --gtest_filter='LiveViewTest.*' --gtest_brief=1
echo "ok   live view ($arch): host.exe --serve under Wine passes the live view's tests"
