# Shared by the project's commands: installs missing Debian packages, configures and builds.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs every package of scripts/packages.txt that is not installed yet, as root or via sudo.
install_missing_packages() {
    local missing=()
    local pkg
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done < "$ROOT/scripts/packages.txt"
    [[ ${#missing[@]} -eq 0 ]] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local as_root=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "error: need root or sudo to install ${missing[*]}" >&2; return 1; }
        as_root=(sudo)
    fi
    # Packages of another architecture (name:i386) need it known to dpkg first.
    local arch
    for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u); do
        dpkg --print-foreign-architectures | grep -qx "$arch" || "${as_root[@]}" dpkg --add-architecture "$arch"
    done
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one preset of CMakePresets.json (release, asan, tsan); further
# arguments go to cmake --build (e.g. --target NAME).
build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" -S "$ROOT" >/dev/null
    cmake --build --preset "$preset" "$@" -- -j"$(nproc)"
}

# The mingw-w64 target of a Windows preset.
windows_triplet() {
    case "$1" in
        windows-x64) echo x86_64-w64-mingw32 ;;
        windows-x86) echo i686-w64-mingw32 ;;
        *) echo "error: unknown Windows preset $1" >&2; return 1 ;;
    esac
}

# Configures and builds one Windows preset (windows-x64, windows-x86): the third-party
# libraries first (built once, cached outside the work tree), then every target.
build_windows_preset() {
    local preset=$1 triplet deps
    triplet=$(windows_triplet "$preset")
    deps=$(bash "$ROOT/scripts/windows-deps.sh" "$triplet" | tail -n 1)
    cmake --preset "$preset" -S "$ROOT" -DPRALIX_WINDOWS_DEPS="$deps" >/dev/null
    cmake --build --preset "$preset" -- -j"$(nproc)"
}

# Unpacks the release zip build/dist/pralix-windows-ARCH.zip (x64 or x86) into the emptied
# folder WORK and prints the package folder inside it (the Wine checks run from there).
unpack_windows_zip() {
    local arch=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work"
    unzip -q "$ROOT/build/dist/pralix-windows-$arch.zip" -d "$work"
    echo "$work/pralix-windows-$arch"
}

# A Linux path as Wine shows it on its drive Z:, with Windows separators.
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
