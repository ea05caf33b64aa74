#!/usr/bin/env bash
# Checks the export tables of the plug-in libraries, and on Windows the import tables of every
# DLL and of the programs that ship: each library exports exactly the names of
# cmake/exports/<library>.txt, undecorated, and nothing else; a DLL imports only Windows system
# DLLs, a program only those, Winsock and the project's own DLLs that ship beside it.
#   bash scripts/check-exports.sh linux   LIBDIR
#   bash scripts/check-exports.sh windows BUILDDIR TRIPLET
# Prints one line per binary; exits 1 when any check fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=${1:?usage: check-exports.sh linux LIBDIR | windows BUILDDIR TRIPLET}
dir=${2:?missing folder}
failed=0

# The Windows system DLLs a binary may import (names in lower case): the kernel, the user
# interface (message box), the multimedia timers, the C runtime; and what the C++ runtime needs.
allowed_imports="kernel32.dll user32.dll winmm.dll msvcrt.dll advapi32.dll"
# A program may also use Winsock (the host's live view).
program_imports="ws2_32.dll"

compare() {  # name, expected file, actual list
    local name=$1 expected=$2 actual=$3 missing extra
    missing=$(comm -23 <(sort -u "$expected") <(printf '%s\n' "$actual" | sed '/^$/d' | sort -u))
    extra=$(comm -13 <(sort -u "$expected") <(printf '%s\n' "$actual" | sed '/^$/d' | sort -u))
    if [[ -n "$missing" || -n "$extra" ]]; then
        echo "FAIL $name: exports differ${missing:+; missing: $(echo $missing)}${extra:+; extra: $(echo $extra)}"
        failed=1
    else
        echo "ok   $name: $(printf '%s\n' "$actual" | sed '/^$/d' | wc -l) exports"
    fi
}

case "$mode" in
linux)
    for list in "$ROOT"/cmake/exports/*.txt; do
        name=$(basename "$list" .txt)
        file="$dir/$name.so"
        [[ -f "$file" ]] || { [[ "$name" == GenICamDriver ]] && continue; echo "FAIL $name: $file missing"; failed=1; continue; }
        compare "$name.so" "$list" "$(nm -D --defined-only "$file" | awk '$2 ~ /^[TtWwVvDdBbRrGgSsUu]$/ && $3 != "" {print $3}')"
    done
    ;;
windows)
    triplet=${3:?missing target triplet}
    objdump="$triplet-objdump"
    for list in "$ROOT"/cmake/exports/*.txt; do
        name=$(basename "$list" .txt)
        [[ "$name" == GenICamDriver ]] && continue  # Linux only
        file="$dir/bin/$name.dll"
        [[ -f "$file" ]] || { echo "FAIL $name: $file missing"; failed=1; continue; }
        # The name pointer table: lines "[ n] name" after "[Ordinal/Name Pointer] Table".
        names=$("$objdump" -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
        compare "$name.dll" "$list" "$names"
        decorated=$(printf '%s\n' "$names" | grep -E '@[0-9]+$|^_[a-zA-Z]' | grep -v '^__' || true)
        if [[ -n "$decorated" ]]; then
            echo "FAIL $name.dll: decorated names: $(echo $decorated)"
            failed=1
        fi
    done
    own_dlls="mosaicor.dll praliximagefilter.dll pralixresample.dll pralixcalib.dll simcam.dll"
    for file in "$dir"/bin/*.dll "$dir"/bin/{host,calibtool}.exe; do
        [[ -f "$file" ]] || { echo "FAIL $file missing"; failed=1; continue; }
        allowed=$allowed_imports
        [[ "$file" == *.exe ]] && allowed="$allowed $program_imports $own_dlls"
        imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | sort -u)
        bad=""
        for dll in $imports; do
            [[ " $allowed " == *" $dll "* ]] || bad="$bad $dll"
        done
        if [[ -n "$bad" ]]; then
            echo "FAIL $(basename "$file"): imports outside the Windows system DLLs:$bad"
            failed=1
        else
            echo "ok   $(basename "$file"): imports $(echo $imports)"
        fi
    done
    ;;
*) echo "usage: check-exports.sh linux LIBDIR | windows BUILDDIR TRIPLET" >&2; exit 2 ;;
esac
exit $failed
