#!/usr/bin/env bash
# Soak run: Mosaicor over SimCam with every injected fault on, for MINUTES minutes (default 1),
# in the Release build (built here when missing). Prints the figures every 10 s and at the end;
# exits non-zero on any failure it detects (see tools/soak/mosaicor_soak.cpp).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
MINUTES=${1:-1}
cmake --preset release -S "$ROOT" >/dev/null
cmake --build "$ROOT/build/release" --target mosaicor_soak -- -j"$(nproc)"
"$ROOT/build/release/bin/mosaicor_soak" "$MINUTES" "$ROOT/build/release/lib"
