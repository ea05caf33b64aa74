#!/usr/bin/env bash
# Builds the Debian package build/dist/pralix_<version>_<arch>.deb from the Release build
# (CPack's DEB generator; dependencies from the binaries through dpkg-shlibdeps).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
build_preset release
mkdir -p "$ROOT/build/dist"
(cd "$ROOT/build/release" && cpack -G DEB -B "$ROOT/build/dist" >/dev/null) || {
    echo "error: cpack failed; the log is in $ROOT/build/dist/_CPack_Packages" >&2
    exit 1
}
rm -rf "$ROOT/build/dist/_CPack_Packages"
version=$(sed -n 's/^project(Pralix VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
deb="$ROOT/build/dist/pralix_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "error: $deb was not written" >&2; exit 1; }
echo "$deb"
