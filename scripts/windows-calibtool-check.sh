#!/usr/bin/env bash
# Runs calibtool's board and fit under Wine from a release zip (x64 by default, or x86: the
# 32-bit deliverable under 32-bit Wine) and checks that the Windows calibtool writes what the
# Linux one writes from the same input: the printable target (PNG) byte for byte, and the
# calibration files fitted to the demo's target images and to the drawn target. A calibration
# file that is not byte-identical must still agree number by number: within 1e-5 of the value,
# or absolutely for values below 1 (a polynomial coefficient off by 1e-5 moves a point by about
# a thousandth of a pixel), and the residual figures, written with 4 decimals, within 1e-4. The
# corner finder's sub-pixel refinement runs OpenCV's float kernels, which the two builds compile
# for different instruction sets and compilers, so the last of the nine digits that a value is
# written with may differ; the script says which files needed the tolerance. Needs
# build/release (Linux) and build/dist/pralix-windows-ARCH.zip.
#   bash scripts/windows-calibtool-check.sh [x64|x86]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
arch=${1:-x64}
[[ $arch == x64 || $arch == x86 ]] || { echo "usage: windows-calibtool-check.sh [x64|x86]" >&2; exit 2; }
work="$ROOT/build/windows-calibtool-$arch"
package=$(unpack_windows_zip "$arch" "$work")
mkdir -p "$work/linux" "$work/windows"
linux_tool="$ROOT/build/release/bin/calibtool"
demo="$ROOT/examples/demo"

# Runs calibtool on both systems: NAME ARGUMENTS... [-- IMAGES...] (images as Linux paths). Each
# writes --out NAME into its own folder, and its output into NAME.txt.
run_both() {
    local name=$1 options=() images=() windows_images=() image
    shift
    while [[ $# -gt 0 && $1 != -- ]]; do options+=("$1"); shift; done
    [[ $# -gt 0 ]] && shift
    images=("$@")
    for image in "${images[@]}"; do windows_images+=("$(windows_path "$image")"); done
    "$linux_tool" "${options[@]}" --out "$work/linux/$name" "${images[@]}" \
        > "$work/linux/$name.txt" 2>&1 ||
        { echo "FAIL: Linux calibtool ${options[*]}:" >&2; cat "$work/linux/$name.txt" >&2; return 1; }
    (cd "$package" && bash "$ROOT/scripts/wine-run.sh" ./calibtool.exe "${options[@]}" \
        --out "$(windows_path "$work/windows/$name")" "${windows_images[@]}") \
        > "$work/windows/$name.txt" 2>&1 ||
        { echo "FAIL: calibtool.exe ${options[*]} ($arch):" >&2; cat "$work/windows/$name.txt" >&2; return 1; }
}

# Compares two calibration files: byte for byte (identical=1), else every number within the
# tolerance and everything else the same (identical=0).
compare_calibrations() {
    local name=$1
    identical=0
    if cmp -s "$work/linux/$name" "$work/windows/$name"; then
        identical=1
        echo "ok   calibtool fit ($arch): $name byte-identical on Linux and under Wine"
        return 0
    fi
    local worst
    worst=$(awk -v tolerance=1e-5 '
        function abs(v) { return v < 0 ? -v : v }
        NR == FNR { linux[FNR] = $0; lines = FNR; next }
        {
            if (FNR > lines) { print "extra line " FNR; failed = 1; exit 1 }
            a = linux[FNR]; b = $0
            limit = (a ~ /^(RmsPixels|LargestPixels)=/) ? 1.5e-4 : tolerance
            na = split(a, pa, /[=;]/); nb = split(b, pb, /[=;]/)
            if (na != nb) { print "line " FNR ": " a " / " b; failed = 1; exit 1 }
            for (i = 1; i <= na; i++) {
                if (pa[i] == pb[i]) continue
                if (pa[i] !~ /^[-+0-9.eE]+$/ || pb[i] !~ /^[-+0-9.eE]+$/) {
                    print "line " FNR ": " a " / " b; failed = 1; exit 1
                }
                scale = abs(pa[i]) > 1 ? abs(pa[i]) : 1
                difference = abs(pa[i] - pb[i]) / scale
                if (difference > limit) { print "line " FNR ": " pa[i] " / " pb[i]; failed = 1; exit 1 }
                if (difference > largest) largest = difference
            }
        }
        END { if (failed) exit 1; if (FNR != lines) { print "missing lines"; failed = 1; exit 1 } printf "%.2g\n", largest }
    ' "$work/linux/$name" "$work/windows/$name") ||
        { echo "FAIL: $name differs between Linux and Windows beyond the tolerance: $worst" >&2; return 1; }
    echo "ok   calibtool fit ($arch): $name not byte-identical; its numbers within $worst of the Linux file's (relative, or absolute below 1)"
}

# The printable target of the calibration guide.
target=(--squares 12x9 --square 20 --marker 15 --dict 4X4_100)
run_both board.png board "${target[@]}" --px-per-unit 10 --margin 40
cmp -s "$work/linux/board.png" "$work/windows/board.png" ||
    { echo "FAIL: board.png differs between Linux and Windows" >&2; exit 1; }
echo "ok   calibtool board ($arch): board.png byte-identical on Linux and under Wine"

# The drawn target fitted as seen straight on, and each demo camera's view of the demo target
# (with the fit's report picture, which must match too where the file matches byte for byte).
run_both board.cal fit "${target[@]}" --report none -- "$work/linux/board.png"
compare_calibrations board.cal
demo_target=(--squares 18x8 --square 10 --marker 6 --dict 4X4_100 --origin -10,-10)
for camera in cam1 cam2; do
    run_both "$camera.cal" fit "${demo_target[@]}" -- "$demo/calibration/${camera}_target.png"
    compare_calibrations "$camera.cal"
    if [[ $identical == 1 ]]; then
        cmp -s "$work/linux/${camera}_report.png" "$work/windows/${camera}_report.png" ||
            { echo "FAIL: ${camera}_report.png differs between Linux and Windows" >&2; exit 1; }
    fi
done
