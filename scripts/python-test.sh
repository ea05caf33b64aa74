#!/usr/bin/env bash
# Runs the Python package's tests (python/tests, pytest) against a build: its copy of the package
# in build/<preset>/python and its libraries and programs. Debian's /usr/bin/python3, where
# python3-numpy, python3-opencv and python3-pytest install (the python3 first on PATH may be
# another interpreter). Usage: bash scripts/python-test.sh [PRESET] [PYTEST ARGUMENTS...]
# (preset default release). Writes nothing into the source tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
preset=${1:-release}
shift || true
package="$ROOT/build/$preset/python"
[[ -f "$package/pralix/__init__.py" ]] || {
    echo "error: $package/pralix is not built (cmake --build --preset $preset)" >&2
    exit 1
}
cd "$ROOT"
PYTHONPATH="$package" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -p no:cacheprovider \
    -ra "$ROOT/python/tests" "$@"
