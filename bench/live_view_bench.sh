#!/usr/bin/env bash
# Grabbing speed of the host with and without a live view viewer, on mosaicor_bench's scanner:
# four SimCam cameras of 2048 x 1024, 8 scans, an assembled image of 8192 x 8192 (64 MB).
# The host serves in both runs of a round; in one headless Chromium shows the page (4 pictures
# per second, the page's default, each a JPEG scaled from the 64 MB image), in the other nobody
# watches; a third run sends the page's requests with curl instead of a browser (the host's own
# cost of a viewer, without the browser's on the same cores). Prints the images per second of
# each (needs curl).
# usage: bash bench/live_view_bench.sh [seconds counted, default 20] [rounds, default 2]
#        [build folder, default build/release]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINDOW=${1:-20}
ROUNDS=${2:-2}
BUILD=${3:-$ROOT/build/release}
SETTLE=8
HOST=$BUILD/bin/host
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/SimCam.ini" <<'INI'
[SimCam]
Cameras=1
Ports=16
LogRows=0
[Camera1]
Name=M
Width=2048
Height=1024
Pattern=flat
Value=160
Synchronous=1
INI
{
    printf '[Config]\nCameraDriver=SimCam.dll\nFilterDLL=PralixImageFilter.dll\nResampleDLL=NoResampler.dll\n'
    printf '[Scanner0001]\nCameras=4\nScans=8\nPassThru=-\nActiveGrabTimeout=10000\nPitch_x=0.1\nPitch_y=0.1\nThreaded=1\n'
    for c in 1 2 3 4; do
        printf '[Scanner0001.Camera%d]\nName=M\nPort=%d\nTopLeft_x=-51.2\nTopLeft_y=-102.4\nSize_x=102.4\nSize_y=204.8\n' "$c" "$c"
    done
} > "$WORK/Mosaicor.ini"

# The host's image counter from /status.json.
images() { curl -s "http://127.0.0.1:$1/status.json" | grep -o '"images":[0-9]*' | cut -d: -f2; }

# One run: the host grabs without end; after SETTLE seconds (the viewer, if any, has loaded the
# page) the images of the next WINDOW seconds are counted.
run() {
    local viewer=$1 log=$WORK/$1.log
    "$HOST" --system "$WORK" --scanner Scanner0001:9 --no-progress --serve 127.0.0.1:0 > "$log" 2>&1 &
    local host_pid=$!
    local port=""
    for _ in $(seq 100); do
        port=$(grep -a -o 'http://127.0.0.1:[0-9]*' "$log" | head -n 1 | cut -d: -f3 || true)
        [[ -n "$port" ]] && break
        sleep 0.1
    done
    [[ -n "$port" ]] || { cat "$log"; exit 1; }
    local browser_pid=""
    if [[ "$viewer" == viewer ]]; then
        chromium --headless --no-sandbox --disable-gpu --no-first-run \
            --user-data-dir="$WORK/profile" --window-size=1280,820 \
            "http://127.0.0.1:$port/" > "$WORK/browser.log" 2>&1 &
        browser_pid=$!
    fi
    if [[ "$viewer" == requests ]]; then
        # The page's requests without the browser: the event stream, a picture four times a
        # second, the numbers once a second.
        curl -s -N "http://127.0.0.1:$port/events" > /dev/null &
        local stream_pid=$!
        (
            while kill -0 "$host_pid" 2>/dev/null; do
                for _ in 1 2 3 4; do
                    curl -s -o /dev/null "http://127.0.0.1:$port/image/latest.jpg?width=870" || true
                    sleep 0.25
                done
                curl -s -o /dev/null "http://127.0.0.1:$port/status.json?timings=0" || true
            done
        ) &
        browser_pid="$stream_pid $!"
    fi
    sleep "$SETTLE"
    local first last
    first=$(images "$port")
    sleep "$WINDOW"
    last=$(images "$port")
    if [[ -n "$browser_pid" ]]; then
        kill $browser_pid 2>/dev/null || true
        wait $browser_pid 2>/dev/null || true
    fi
    kill -INT "$host_pid"; wait "$host_pid" || true
    awk -v a="$first" -v b="$last" -v w="$WINDOW" -v v="$viewer" \
        'BEGIN { printf "%-10s %d images in %d s: %.2f images per second\n", v, b - a, w, (b - a) / w }'
}

echo "assembled images of 8192 x 8192; $(nproc) cores; ${WINDOW} s counted after ${SETTLE} s"
for _ in $(seq "$ROUNDS"); do
    run unwatched
    run requests
    run viewer
done
