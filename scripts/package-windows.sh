#!/usr/bin/env bash
# Builds the Windows deliverables for both targets and packs one release zip per target:
#   build/dist/pralix-windows-x86.zip  (32-bit Windows)
#   build/dist/pralix-windows-x64.zip  (64-bit Windows)
# each with the four DLLs, SimCam.dll, host.exe, calibtool.exe, the example system folders and
# README-windows.txt. The first run builds the third-party libraries (scripts/windows-deps.sh;
# cached outside the work tree).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
cd "$ROOT"
dist="$ROOT/build/dist"
mkdir -p "$dist"
for target in x86 x64; do
    preset="windows-$target"
    echo "== $preset: build"
    build_windows_preset "$preset"
    bin="$ROOT/build/$preset/bin"
    stage="$dist/pralix-windows-$target"
    rm -rf "$stage" "$stage.zip"
    mkdir -p "$stage/examples"
    cp "$bin"/{Mosaicor,PralixImageFilter,PralixResample,PralixCalib,SimCam}.dll \
       "$bin"/{host,calibtool}.exe "$stage/"
    cp -r examples/demo examples/scanner examples/calib "$stage/examples/"
    # Text files with Windows line ends, so that Notepad shows them as lines.
    sed 's/$/\r/' packaging/windows/README-windows.txt > "$stage/README-windows.txt"
    find "$stage/examples" -name '*.ini' -exec sed -i 's/\r\?$/\r/' {} +
    (cd "$dist" && find "pralix-windows-$target" -print0 | sort -z |
         xargs -0 touch -d '2000-01-01 00:00:00' &&
     find "pralix-windows-$target" -type f | sort | zip -q -X -@ "pralix-windows-$target.zip")
    echo "wrote $stage.zip ($(du -k "$stage.zip" | cut -f1) KiB)"
done
