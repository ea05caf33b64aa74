#!/usr/bin/env bash
# Runs the demo under Wine from a release zip (x64 by default, or x86: the 32-bit deliverable
# under 32-bit Wine) and checks that the Windows host writes the same files as the Linux host:
# the raw camera images and the scanner's assembled images, byte for byte. Needs build/release
# (Linux) and build/dist/pralix-windows-ARCH.zip.
#   bash scripts/windows-demo-check.sh [x64|x86]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
arch=${1:-x64}
[[ $arch == x64 || $arch == x86 ]] || { echo "usage: windows-demo-check.sh [x64|x86]" >&2; exit 2; }
work="$ROOT/build/windows-demo-$arch"
package=$(unpack_windows_zip "$arch" "$work")

run_both() {  # name, host arguments after --system DIR
    local name=$1
    shift
    "$ROOT/build/release/bin/host" --system "$ROOT/examples/demo" "$@" \
        --out "$work/linux/$name" --no-progress >/dev/null
    (cd "$package" && bash "$ROOT/scripts/wine-run.sh" ./host.exe \
        --system "$(windows_path "$package/examples/demo")" "$@" \
        --out "$(windows_path "$work/windows/$name")" --no-progress >/dev/null)
    local count=0 file
    for file in "$work/linux/$name"/*; do
        cmp -s "$file" "$work/windows/$name/$(basename "$file")" ||
            { echo "FAIL: $name/$(basename "$file") differs between Linux and Windows" >&2; return 1; }
        count=$((count + 1))
    done
    [[ $count -gt 0 ]] || { echo "FAIL: the demo wrote no $name images" >&2; return 1; }
    echo "ok   demo $name ($arch): $count images byte-identical on Linux and under Wine"
}

run_both cameras --driver SimCam.dll --cameras cam1,cam2 --grabs 3
run_both scanner --scanner Scanner0001 --triggers 3 --grabs 3
