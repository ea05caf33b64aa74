#!/usr/bin/env bash
# The memory a large scanner takes in the host's process: 4 SimCam cameras of 2048 x 2048 at 8 bits,
# each with 4 field centres and 2 calibration sets (order-3 calibrations), 4 scans: an assembled
# image of 8192 x 8192. The host grabs it with both calibration sets in turn and prints its peak
# memory against the same host before the driver was loaded (host --memory).
#
#   bash bench/memory_budget.sh [HOST [FOLDER]]
#       HOST: the Linux host (default build/release/bin/host) or a Windows host.exe, run under
#             Wine through scripts/wine-run.sh (a 32-bit one under 32-bit Wine)
#       FOLDER: where the system folder is written (default build/memory-budget)
# Further host arguments come from MEMORY_BUDGET_ARGS (default "--calib 0,1": both calibration sets
# in turn; empty: set 0 only); PRALIX_RESAMPLE_MAP_CACHE_MB passes through.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
host=${1:-$ROOT/build/release/bin/host}
folder=${2:-$ROOT/build/memory-budget}
mkdir -p "$folder"

{
    printf '[SimCam]\nCameras=4\nPorts=8\n'
    for n in 1 2 3 4; do
        printf '[Camera%d]\nName=cam%d\nWidth=2048\nHeight=2048\nBitsPerPixel=8\nPattern=ramp\nSynchronous=1\n' "$n" "$n"
    done
} > "$folder/SimCam.ini"

# 0.1 object units per pixel around the image centre, mild barrel distortion.
cp "$ROOT/bench/order3_camera.cal" "$folder/cam.cal"

{
    printf '[Config]\nCameraDriver=SimCam.dll\nFilterDLL=PralixImageFilter.dll\nResampleDLL=PralixResample.dll\nResampleMode=1\nVerbose=0\n'
    printf '[Scanner0001]\nCameras=4\nScans=4\nOverlap=0\nSize_x=204.8\nSize_y=819.2\nPitch_x=0.1\nPitch_y=0.1\nActive=0\nThreaded=1\n'
    for n in 1 2 3 4; do
        printf '[Scanner0001.Camera%d]\nPort=%d\nCalibFile=cam.cal\nTopLeft_x=-102.4\nTopLeft_y=-102.4\nSize_x=204.8\nSize_y=204.8\n' "$n" "$((n - 1))"
        printf 'Centers=(0,0)(0.5,0.5)(1,1)(1.5,1.5)\n'
        printf '[Scanner0001.Camera%d.Calib1]\nCalibFile=cam.cal\nAngle=0.5\n' "$n"
    done
} > "$folder/Mosaicor.ini"

case "$host" in
    *.exe)
        windows_folder="Z:${folder//\//\\}"
        # shellcheck disable=SC2086
        (cd "$(dirname "$host")" && bash "$ROOT/scripts/wine-run.sh" "./$(basename "$host")" \
            --system "$windows_folder" --cameras cam1,cam2,cam3,cam4 --scanner Scanner0001 \
            --grabs 4 --memory --no-progress ${MEMORY_BUDGET_ARGS---calib 0,1}) ;;
    *)
        # shellcheck disable=SC2086
        "$host" --system "$folder" --cameras cam1,cam2,cam3,cam4 --scanner Scanner0001 --grabs 4 \
            --memory --no-progress ${MEMORY_BUDGET_ARGS---calib 0,1} ;;
esac
