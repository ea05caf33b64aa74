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
# Each step's header says when it starts; the end lists how long each took, so that a slow run
# shows where its time went.
steps=()
step_name=""
step_start=$SECONDS
step() {
    end_step
    step_name=$1
    step_start=$SECONDS
    printf '== %s (at %d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60))
}
end_step() {
    if [[ -n "$step_name" ]]; then
        steps+=("$(printf '%6d s  %s' $((SECONDS - step_start)) "$step_name")")
    fi
    step_name=""
}
step "packages"
install_missing_packages
cd "$ROOT"

# On a machine that has not cached them yet, the Windows builds' third-party libraries take about
# 13 minutes of both processors. They start here, in the background at idle priority, so that
# they take only the processor time that the Linux steps leave unused (links, tests that wait, the
# soak); the Windows step below waits for what is still building (each target's build holds a
# lock) and builds anything the background left undone. Their output is in
# build/windows-deps-TRIPLET.log; a failure shows again when the Windows step builds them. The
# background job stays in this session: a new session would be a scheduling group of its own
# that takes half the processors whatever its priority.
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
mkdir -p "$ROOT/build"
set -m   # its own process group, to stop it as a whole
"${idle[@]}" bash -c 'for triplet in i686-w64-mingw32 x86_64-w64-mingw32; do
        bash "$0/scripts/windows-deps.sh" "$triplet" >"$0/build/windows-deps-$triplet.log" 2>&1 || true
    done' "$ROOT" </dev/null &
background_deps=$!
set +m
stop_background_deps() {
    [[ -n "$background_deps" ]] && kill -- -"$background_deps" 2>/dev/null
    return 0
}
trap stop_background_deps EXIT
for preset in release asan tsan; do
    step "$preset: build"
    if [[ $preset == tsan ]]; then
        # It runs only the tests that start threads.
        build_preset tsan --target thread_tests
    else
        build_preset "$preset"
    fi
    step "$preset: test"
    ctest --preset "$preset" -j"$(nproc)" --no-tests=ignore
    if [[ $preset == release ]]; then
        step "release: the Python package's tests (pytest)"
        bash "$ROOT/scripts/python-test.sh" release
        step "soak: 1 minute with injected faults"
        bash "$ROOT/scripts/soak.sh" 1
    fi
done
step "exports of the Linux libraries"
bash "$ROOT/scripts/check-exports.sh" linux "$ROOT/build/release/lib"
step "Debian package: build, unpack, the demo from it, lintian"
bash "$ROOT/scripts/deb-check.sh"

step "Windows: the third-party libraries of both builds (once; cached outside the work tree)"
for triplet in i686-w64-mingw32 x86_64-w64-mingw32; do
    bash "$ROOT/scripts/windows-deps.sh" "$triplet" >/dev/null
done
wait "$background_deps" || true
background_deps=""
step "Windows: both builds and their release zips"
bash "$ROOT/scripts/package-windows.sh"
for preset in windows-x86 windows-x64; do
    step "$preset: export and import tables"
    bash "$ROOT/scripts/check-exports.sh" windows "$ROOT/build/$preset" "$(windows_triplet "$preset")"
done
step "windows-x64: test under Wine"
ctest --preset windows-x64 -j"$(nproc)"
step "windows-x64: the demo under Wine from the release zip"
bash "$ROOT/scripts/windows-demo-check.sh" x64
step "windows-x64: calibtool board and fit under Wine from the release zip against the Linux calibtool"
bash "$ROOT/scripts/windows-calibtool-check.sh" x64
step "windows-x64: the live view's tests against host.exe --serve under Wine from the release zip"
bash "$ROOT/scripts/windows-live-view-check.sh" x64
if why=$(bash "$ROOT/scripts/wine-run.sh" --can-run-32-bit 2>&1); then
    step "windows-x86: test under 32-bit Wine"
    ctest --preset windows-x86 -j"$(nproc)"
    step "windows-x86: the demo under 32-bit Wine from the release zip"
    bash "$ROOT/scripts/windows-demo-check.sh" x86
    step "windows-x86: calibtool board and fit under 32-bit Wine against the Linux calibtool"
    bash "$ROOT/scripts/windows-calibtool-check.sh" x86
    step "windows-x86: the live view's tests against host.exe --serve under 32-bit Wine"
    bash "$ROOT/scripts/windows-live-view-check.sh" x86
else
    echo "== windows-x86: NOT RUN: this machine cannot run 32-bit Windows programs ($why); built and its tables checked only"
fi

step "fuzz: ${PRALIX_FUZZ_SECONDS:-30} s per target"
bash "$ROOT/scripts/fuzz.sh" "${PRALIX_FUZZ_SECONDS:-30}"
end_step
echo "Time per step:"
printf '%s\n' "${steps[@]}"
printf '%6d s  in all\n' "$SECONDS"
echo "All tests passed."
