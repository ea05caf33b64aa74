#!/usr/bin/env bash
# Runs every test: the plain Release build, the AddressSanitizer + UBSan build, and the
# ThreadSanitizer build of the tests that start threads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
for preset in release asan tsan; do
    echo "== $preset: build"
    build_preset "$preset"
    echo "== $preset: test"
    ctest --preset "$preset" -j"$(nproc)" --no-tests=ignore
done
echo "All tests passed."
