#!/usr/bin/env bash
# Runs a Windows program under Wine, in a Wine prefix of the project's own (made once, under the
# cache folder; the user's own ~/.wine stays untouched), quietly and without a display. A 64-bit
# program runs under wine64 in the prefix wine64; a 32-bit one under Debian's wine32 loader
# (package wine32:i386) in a 32-bit prefix, wine32.
#   bash scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#   bash scripts/wine-run.sh --can-run-32-bit   exit 0 when this machine runs 32-bit Windows
#                                               programs, else 1 with the reason on stderr
set -euo pipefail
cache="${PRALIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pralix}"
mkdir -p "$cache"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

# The machine type of a PE file: i386 or amd64 (anything unreadable counts as amd64).
pe_machine() {
    local offset machine
    offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || offset=
    [[ -n "$offset" ]] || { echo amd64; return; }
    machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' ') || machine=
    [[ "$machine" == 014c ]] && echo i386 || echo amd64
}

# Sets wine and WINEPREFIX for an architecture and makes the prefix once.
use_wine() {
    local arch=$1 name
    if [[ $arch == i386 ]]; then
        name=wine32
        wine=/usr/lib/wine/wine
        export WINEARCH=win32
    else
        name=wine64
        wine=$(command -v wine64 || true)
        [[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
    fi
    export WINEPREFIX="${PRALIX_WINEPREFIX_BASE:-$cache}/$name"
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        mkdir -p "$WINEPREFIX"
        (flock 9; [[ -f "$WINEPREFIX/system.reg" ]] || timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true) \
            9>"$cache/$name.lock"
    fi
}

if [[ "${1:-}" == --can-run-32-bit ]]; then
    # A tiny 32-bit Windows program that must print its pointer size and exit with its own status.
    [[ -x /usr/lib/wine/wine ]] || { echo "no 32-bit Wine loader (/usr/lib/wine/wine, package wine32:i386)" >&2; exit 1; }
    probe="$cache/probe32"
    mkdir -p "$probe"
    if [[ ! -f "$probe/probe.exe" ]]; then
        printf '#include <stdio.h>\nint main(void) { printf("%%u\\n", (unsigned)sizeof(void*)); return 7; }\n' > "$probe/probe.c"
        i686-w64-mingw32-gcc -O1 "$probe/probe.c" -o "$probe/probe.tmp.exe" &&
            mv "$probe/probe.tmp.exe" "$probe/probe.exe" ||
            { echo "cannot build the 32-bit probe (i686-w64-mingw32-gcc)" >&2; exit 1; }
    fi
    # The kernel itself must start a 32-bit program before Wine can.
    if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
        echo "this kernel does not start 32-bit (i386) programs" >&2
        exit 1
    fi
    use_wine i386
    set +e
    out=$(timeout 120 "$wine" "$probe/probe.exe" 2>/dev/null | tr -d '\r')
    status=$?
    set -e
    [[ $status -eq 7 && "$out" == 4 ]] ||
        { echo "a 32-bit probe program under Wine printed '$out' and exited with $status (expected 4 and 7)" >&2; exit 1; }
    exit 0
fi

program=${1:?usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]}
use_wine "$(pe_machine "$program")"
exec "$wine" "$@"
