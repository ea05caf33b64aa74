#!/usr/bin/env bash
# Runs every test: the plain Release build, the AddressSanitizer + UBSan build, the
# ThreadSanitizer build of the tests that start threads, the export tables of the Linux
# libraries, the Debian package (unpacked and run, lintian); the Windows builds (32 and 64 bit, cross-compiled; the first run builds their
# third-party libraries once into a cache outside the work tree) with their export and import
# tables, the 64-bit tests under Wine, the release zips and the demo under Wine against the Linux
# demo; and a short pass of every fuzzer (PRALIX_FUZZ_SECONDS per target, default 30).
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
bash "$ROOT/scripts/windows-demo-check.sh"

echo "== fuzz: ${PRALIX_FUZZ_SECONDS:-30} s per target"
bash "$ROOT/scripts/fuzz.sh" "${PRALIX_FUZZ_SECONDS:-30}"
echo "All tests passed."
