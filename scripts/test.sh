#!/usr/bin/env bash
# Runs every test: the plain Release build, the AddressSanitizer + UBSan build, the
# ThreadSanitizer build of the tests that start threads, and a short pass of every fuzzer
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
        echo "== soak: 1 minute with injected faults"
        bash "$ROOT/scripts/soak.sh" 1
    fi
done
echo "== fuzz: ${PRALIX_FUZZ_SECONDS:-30} s per target"
bash "$ROOT/scripts/fuzz.sh" "${PRALIX_FUZZ_SECONDS:-30}"
echo "All tests passed."
