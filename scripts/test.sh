#!/usr/bin/env bash
# Runs every test: the plain Release build with the Python package's tests (pytest), the
# AddressSanitizer + UBSan build, the ThreadSanitizer build of the tests that start threads, the export tables of the Linux
# libraries, the Debian package (unpacked and run, lintian); the Windows builds (32 and 64 bit, cross-compiled; the first run builds their
# third-party libraries once into a cache outside the work tree) with their export and import
# tables, the tests of both under Wine (the 32-bit ones under wine32 where this machine's kernel
# starts 32-bit programs; where it does not, one line says so), the release zips, the demo of
# each under Wine against the Linux demo, calibtool's board and fit of each against the Linux
# calibtool's files, and the live view's tests against each host.exe --serve under Wine; and a
# short pass of every fuzzer
# (PRALIX_FUZZ_SECONDS per target, default 30).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
for preset in release asan tsan; do
    echo "== $preset: build"
    build_preset "$preset"
    echo "== $preset: test"
    ctest --preset "$preset" -j"$(nproc)" --no-tests=ignore
    if [[ $preset == release ]]; then
        echo "== release: the Python package's tests (pytest)"
        bash "$ROOT/scripts/python-test.sh" release
        echo "== soak: 1 minute with injected faults"
        bash "$ROOT/scripts/soak.sh" 1
    fi
done
echo "== exports of the Linux libraries"
bash "$ROOT/scripts/check-exports.sh" linux "$ROOT/build/release/lib"
echo "== Debian package: build, unpack, the demo from it, lintian"
bash "$ROOT/scripts/deb-check.sh"

echo "== Windows: both builds and their release zips"
bash "$ROOT/scripts/package-windows.sh"
for preset in windows-x86 windows-x64; do
    echo "== $preset: export and import tables"
    bash "$ROOT/scripts/check-exports.sh" windows "$ROOT/build/$preset" "$(windows_triplet "$preset")"
done
echo "== windows-x64: test under Wine"
ctest --preset windows-x64 -j"$(nproc)"
echo "== windows-x64: the demo under Wine from the release zip"
bash "$ROOT/scripts/windows-demo-check.sh" x64
echo "== windows-x64: calibtool board and fit under Wine from the release zip against the Linux calibtool"
bash "$ROOT/scripts/windows-calibtool-check.sh" x64
echo "== windows-x64: the live view's tests against host.exe --serve under Wine from the release zip"
bash "$ROOT/scripts/windows-live-view-check.sh" x64
if why=$(bash "$ROOT/scripts/wine-run.sh" --can-run-32-bit 2>&1); then
    echo "== windows-x86: test under 32-bit Wine"
    ctest --preset windows-x86 -j"$(nproc)"
    echo "== windows-x86: the demo under 32-bit Wine from the release zip"
    bash "$ROOT/scripts/windows-demo-check.sh" x86
    echo "== windows-x86: calibtool board and fit under 32-bit Wine against the Linux calibtool"
    bash "$ROOT/scripts/windows-calibtool-check.sh" x86
    echo "== windows-x86: the live view's tests against host.exe --serve under 32-bit Wine"
    bash "$ROOT/scripts/windows-live-view-check.sh" x86
else
    echo "== windows-x86: NOT RUN: this machine cannot run 32-bit Windows programs ($why); built and its tables checked only"
fi

echo "== fuzz: ${PRALIX_FUZZ_SECONDS:-30} s per target"
bash "$ROOT/scripts/fuzz.sh" "${PRALIX_FUZZ_SECONDS:-30}"
echo "All tests passed."
