#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine, in a Wine prefix of the project's own (made once,
# under the cache folder; the user's own ~/.wine stays untouched), quietly and without a display.
#   bash scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
cache="${PRALIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pralix}"
export WINEPREFIX="${WINEPREFIX:-$cache/wine64}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$WINEPREFIX"
    (flock 9; [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot --init >/dev/null 2>&1 || true) 9>"$cache/wine64.lock"
fi
exec "$wine" "$@"
