#!/usr/bin/env bash
# The 32-bit Windows build's per-image times against the 64-bit build's, both under Wine on this
# machine: runs pralix_timing.exe of build/windows-x64 and build/windows-x86 alternately (x64,
# x86, x64, x86, ...), so that both see the same load of a shared machine, and prints each path's
# median over the rounds and the ratio x86/x64 (the goal is at most 1.25), of the medians and of
# the minimums (on a shared machine the minimum is the steadier figure). Where this machine
# cannot run 32-bit programs it says so in one line and prints the 64-bit figures.
#   bash bench/windows_timing.sh [--rounds N] [--repeat N]   (after building pralix_timing in
#   both Windows presets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
repeat=15
while [[ $# -gt 0 ]]; do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "usage: bench/windows_timing.sh [--rounds N] [--repeat N]" >&2; exit 2 ;;
    esac
done

x64="$root/build/windows-x64/bin/pralix_timing.exe"
x86="$root/build/windows-x86/bin/pralix_timing.exe"
[[ -f "$x64" ]] || { echo "windows_timing: build $x64 first (target pralix_timing)" >&2; exit 1; }
run_x86=1
if ! reason=$(bash "$root/scripts/wine-run.sh" --can-run-32-bit 2>&1); then
    echo "windows-x86: NOT RUN: this machine cannot run 32-bit Windows programs (${reason//$'\n'/ }); 64-bit figures only"
    run_x86=0
elif [[ ! -f "$x86" ]]; then
    echo "windows_timing: build $x86 first (target pralix_timing)" >&2
    exit 1
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((round = 1; round <= rounds; ++round)); do
    bash "$root/scripts/wine-run.sh" "$x64" --repeat "$repeat" >"$out/x64.$round"
    if ((run_x86)); then
        bash "$root/scripts/wine-run.sh" "$x86" --repeat "$repeat" >"$out/x86.$round"
    fi
done

head -n 1 "$out/x64.1"
((run_x86)) && head -n 1 "$out/x86.1"
# Each path's median over the rounds of its per-run medians and the smallest minimum, per build.
summary() {
    awk -F': ' '/ per image / {
            name = $1
            split($2, f, " ")
            median[name] = median[name] " " f[2]
            m = f[5] + 0
            if (!(name in low) || m < low[name]) low[name] = m
            if (!(name in order)) { order[name] = ++n; names[n] = name }
        }
        END {
            for (i = 1; i <= n; ++i) {
                k = split(substr(median[names[i]], 2), v, " ")
                for (a = 1; a <= k; ++a) for (b = a + 1; b <= k; ++b)
                    if (v[b] + 0 < v[a] + 0) { t = v[a]; v[a] = v[b]; v[b] = t }
                mid = (k % 2) ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
                printf "%s\t%.2f\t%.2f\n", names[i], mid, low[names[i]]
            }
        }' "$@"
}
summary "$out"/x64.* >"$out/x64"
if ((run_x86)); then
    summary "$out"/x86.* >"$out/x86"
    echo "per image, median of $rounds runs of $repeat (min):"
    # In the program's order of paths: the x86 figures first, then each x64 line with them.
    awk -F'\t' 'NR == FNR { median[$1] = $2; low[$1] = $3; next }
                ($1 in median) { ratio = median[$1] / $2
                      printf "%-28s x64 %7.2f ms (min %.2f)  x86 %7.2f ms (min %.2f)  x86/x64 %.2f (min %.2f)%s\n",
                             $1 ":", $2, $3, median[$1], low[$1], ratio, low[$1] / $3,
                             (ratio > 1.25 ? "  ABOVE 1.25" : "") }' "$out/x86" "$out/x64"
else
    echo "per image, median of $rounds runs of $repeat (min):"
    awk -F'\t' '{ printf "%-28s x64 %7.2f ms (min %.2f)\n", $1 ":", $2, $3 }' "$out/x64"
fi
