#!/usr/bin/env bash
# The Debian package, checked as a user receives it: builds it (scripts/package-deb.sh), unpacks
# it with dpkg-deb -x into a temporary root (a relocated install: nothing set, nothing in /usr),
# runs the demo from the unpacked programs, libraries and examples and compares its images with
# the build tree's, checks that the run left the installed examples as they were, and runs
# lintian (no errors allowed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
deb=$(bash "$ROOT/scripts/package-deb.sh" | tail -n 1)
echo "== $deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
examples="$root/usr/share/pralix/examples"
(cd "$root" && find usr/share/pralix -type f -exec md5sum {} + | sort) > "$work/examples.before"

echo "== pralix-calibtool from the unpacked package"
"$bin/pralix-calibtool" info "$examples/calib/example.cal" > "$work/info.txt"
echo "640 512" | "$bin/pralix-calibtool" pix2obj "$examples/calib/example.cal"

echo "== pralix-host: the demo's cameras and scanner from the unpacked package"
"$bin/pralix-host" --system "$examples/demo" --driver SimCam.so --cameras cam1,cam2 --grabs 3 \
    --out "$work/installed/cameras" --no-progress
# Through PATH, as a user starts it: the host finds its libraries from its own file, not from
# the name it was started by.
PATH="$bin:$PATH" pralix-host --system "$examples/demo" --scanner Scanner0001 --triggers 3 \
    --grabs 3 --out "$work/installed/scanner" --no-progress

echo "== the same from the build tree"
tree="$ROOT/build/release/bin"
"$tree/host" --system "$ROOT/examples/demo" --driver SimCam.so --cameras cam1,cam2 --grabs 3 \
    --out "$work/tree/cameras" --no-progress >/dev/null
"$tree/host" --system "$ROOT/examples/demo" --scanner Scanner0001 --triggers 3 --grabs 3 \
    --out "$work/tree/scanner" --no-progress >/dev/null
if ! diff -r "$work/tree" "$work/installed"; then
    echo "error: the installed demo's images differ from the build tree's" >&2
    exit 1
fi
echo "(the installed demo's $(find "$work/installed" -type f | wc -l) images equal the build tree's)"

(cd "$root" && find usr/share/pralix -type f -exec md5sum {} + | sort) > "$work/examples.after"
if ! diff "$work/examples.before" "$work/examples.after"; then
    echo "error: running the demo changed the installed examples" >&2
    exit 1
fi

echo "== lintian"
lintian --fail-on error "$deb"
echo "Debian package checked: $deb"
