#!/usr/bin/env bash
# Runs the host on this folder's scanner against two GigE Vision camera simulators
# (arv-fake-gv-camera-0.8), all inside a network namespace of their own: the simulators'
# packets reach nothing else, and a real network stays untouched.
#
#   bash examples/genicam/run.sh [host options]     e.g. --grabs 5 --out /tmp/genicam --debug
#
# Needs the release build (build/release/bin/host and build/release/lib/) and the Debian
# packages aravis-tools, iproute2 and util-linux; root, or a kernel that allows user namespaces.
# Set PRALIX_BUILD to use another build folder. Without --out the images go to
# <build>/genicam/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PRALIX_BUILD:-$root/build/release}

if [[ -z "${PRALIX_GENICAM_INSIDE:-}" ]]; then
    if [[ ! -x "$build/bin/host" ]]; then
        echo "run.sh: no host in $build/bin; build first: cmake --preset release &&" \
            "cmake --build --preset release" >&2
        exit 2
    fi
    # A user namespace gives a user without root the right to set up its own network.
    namespace=(--net)
    [[ $(id -u) -eq 0 ]] || namespace=(--user --map-root-user --net)
    exec env PRALIX_GENICAM_INSIDE=1 PRALIX_BUILD="$build" unshare "${namespace[@]}" \
        bash "${BASH_SOURCE[0]}" "$@"
fi

# Inside the namespace: only the loopback interface, with a second address for the second
# camera (each simulator answers on UDP port 3956 of its own address).
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

pids=()
stop() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop EXIT

# True once a UDP socket is bound to 3956 (hex 0F74) on the address (hex, as /proc shows it).
listening() { grep -q "$1:0F74" /proc/net/udp; }

arv-fake-gv-camera-0.8 -i 127.0.0.1 -s GV01 >/dev/null 2>&1 &
pids+=($!)
arv-fake-gv-camera-0.8 -i 127.0.0.2 -s GV02 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    listening 0100007F && listening 0200007F && break
    sleep 0.1
done
if ! listening 0100007F || ! listening 0200007F; then
    echo "run.sh: the camera simulators did not start (is aravis-tools installed?)" >&2
    exit 3
fi

arguments=("$@")
[[ " ${arguments[*]} " == *" --out "* || " ${arguments[*]} " == *" --out="* ]] ||
    arguments+=(--out "$build/genicam")
"$build/bin/host" --system "$here" --driver GenICamDriver.so --list
"$build/bin/host" --system "$here" --scanner Scanner0001 "${arguments[@]}"
