#!/usr/bin/env bash
# Builds the third-party libraries of the Windows builds from Debian's source packages: libpng,
# libjpeg-turbo (with its TurboJPEG API) and OpenCV (core, imgproc, imgcodecs with PNG and JPEG,
# and the aruco module of OpenCV's contrib modules with what it needs: calib3d, features2d,
# flann), static, for one mingw-w64 target, and installs cpp-httplib's single header beside them
# (Debian's binary package has the header of its split build, whose code is in a Linux library);
# zlib comes from Debian's mingw package. The sources
# are fetched with `apt-get source` through a private apt configuration under the cache folder
# (the machine's apt sources stay as they are); the result is cached outside the work tree, in a
# folder keyed by the package versions, the compiler and this script, so later builds reuse it.
#
#   bash scripts/windows-deps.sh TRIPLET     (x86_64-w64-mingw32 or i686-w64-mingw32)
#
# Prints the install prefix of the target's libraries as its last line.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
triplet=${1:?usage: windows-deps.sh x86_64-w64-mingw32|i686-w64-mingw32}
case "$triplet" in
    x86_64-w64-mingw32|i686-w64-mingw32) ;;
    *) echo "error: unknown target '$triplet'" >&2; exit 2 ;;
esac
cache="${PRALIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pralix}"
mkdir -p "$cache"
# One fetch at a time; each target's build under a lock of its own (below).
exec 9>"$cache/windows-deps.lock"
flock 9

# --- sources, through a private apt configuration ---------------------------------------------
apt_dir="$cache/apt"
src_dir="$cache/sources"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$src_dir"
cat > "$apt_dir/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::Cache::archives=$apt_dir/archives" -o "APT::Sandbox::User=$(id -un)"
          -o "Debug::NoLocking=1" -qq)
mkdir -p "$apt_dir/none" "$apt_dir/cache"

fetch_source() {   # package name; prints the unpacked folder
    local pkg=$1 dir
    dir=$(find "$src_dir" -maxdepth 1 -type d -name "${pkg}-[0-9]*" | sort | tail -n 1)
    if [[ -z "$dir" ]]; then
        if [[ ! -s "$apt_dir/updated" ]]; then
            apt-get "${apt_opts[@]}" update >&2
            date > "$apt_dir/updated"
        fi
        # The newest version (security updates included); when the mirror does not carry its
        # files, the release's own version.
        (cd "$src_dir" && { apt-get "${apt_opts[@]}" source --only-source "$pkg" >&2 ||
                            apt-get "${apt_opts[@]}" source --only-source "$pkg/bookworm" >&2; })
        dir=$(find "$src_dir" -maxdepth 1 -type d -name "${pkg}-[0-9]*" | sort | tail -n 1)
    fi
    [[ -n "$dir" ]] || { echo "error: could not fetch the source package $pkg" >&2; exit 1; }
    echo "$dir"
}
png_src=$(fetch_source libpng1.6)
jpeg_src=$(fetch_source libjpeg-turbo)
cv_src=$(fetch_source opencv)
httplib_src=$(fetch_source cpp-httplib)
png_ver=${png_src##*/libpng1.6-}
jpeg_ver=${jpeg_src##*/libjpeg-turbo-}
httplib_ver=${httplib_src##*/cpp-httplib-}
cv_ver=${cv_src##*/opencv-}
exec 8>"$cache/windows-deps-$triplet.lock"
flock 8
flock -u 9

# --- the cache key ------------------------------------------------------------------------------
gcc_ver=$("$triplet-g++-posix" -dumpfullversion)
recipe=$(sha256sum < "${BASH_SOURCE[0]}" | cut -c1-12)
prefix="$cache/windows/$triplet/opencv-${cv_ver}_libpng-${png_ver}_libjpeg-turbo-${jpeg_ver}_cpp-httplib-${httplib_ver}_gcc-${gcc_ver}_${recipe}"
if [[ -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
fi
echo "Building libpng $png_ver, libjpeg-turbo $jpeg_ver, OpenCV $cv_ver and cpp-httplib $httplib_ver for $triplet into $prefix (once; cached)" >&2
rm -rf "$prefix"
work="$cache/windows/$triplet/build-$$"
rm -rf "$work"
mkdir -p "$work" "$prefix"
trap 'rm -rf "$work"' EXIT
toolchain="$ROOT/cmake/toolchains/mingw-${triplet%%-*}.cmake"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        -DPRALIX_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix"
        -DZLIB_INCLUDE_DIR="/usr/$triplet/include" -DZLIB_LIBRARY="/usr/$triplet/lib/libz.a")

start=$SECONDS
# cpp-httplib: the host's live view compiles it from its one header (Winsock on Windows).
install -D -m 644 "$httplib_src/httplib.h" "$prefix/include/httplib.h"

cmake -S "$png_src" -B "$work/libpng" "${common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >&2
cmake --build "$work/libpng" -j"$(nproc)" >&2
cmake --install "$work/libpng" >&2

# libjpeg-turbo: the host's live view encodes its JPEG pictures with the TurboJPEG API, and
# OpenCV reads and writes JPEG files with the libjpeg API of the same build. Without its SIMD
# code, which needs an assembler (nasm) that the cross build does not have.
cmake -S "$jpeg_src" -B "$work/libjpeg-turbo" "${common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_SIMD=OFF -DWITH_JAVA=OFF >&2
cmake --build "$work/libjpeg-turbo" -j"$(nproc)" >&2
cmake --install "$work/libjpeg-turbo" >&2

# OpenCV, static: the three modules the filter uses, with reference images in PNG (libpng), JPEG
# (libjpeg-turbo), BMP and PGM/PPM (built in); and for calibtool's board and fit the aruco module
# from the contrib modules of the same source package, with the modules it needs (calib3d, and
# features2d and flann under it). Debian's source has no bundled third-party folder, so
# everything that would need it is off.
off=(BUILD_SHARED_LIBS BUILD_TESTS BUILD_PERF_TESTS BUILD_EXAMPLES BUILD_DOCS BUILD_opencv_apps
     BUILD_JAVA BUILD_opencv_python2 BUILD_opencv_python3 BUILD_PNG BUILD_ZLIB BUILD_ITT
     WITH_QUIRC WITH_FFMPEG WITH_GSTREAMER WITH_MSMF WITH_DSHOW WITH_ADE WITH_PROTOBUF
     WITH_CAROTENE WITH_FLATBUFFERS WITH_OBSENSOR WITH_IPP WITH_ITT WITH_OPENCL BUILD_JPEG
     WITH_TIFF WITH_WEBP WITH_OPENJPEG WITH_JASPER WITH_OPENEXR WITH_EIGEN WITH_LAPACK
     WITH_VTK WITH_GTK WITH_WIN32UI WITH_1394 WITH_V4L WITH_TBB WITH_OPENMP WITH_VA
     WITH_VA_INTEL WITH_HALIDE WITH_VULKAN WITH_CUDA WITH_GDAL WITH_GDCM WITH_IMGCODEC_HDR
     WITH_IMGCODEC_SUNRASTER WITH_IMGCODEC_PFM WITH_DIRECTX WITH_OPENCL_D3D11_NV
     CV_TRACE OPENCV_GENERATE_PKGCONFIG)
defs=()
for option in "${off[@]}"; do defs+=("-D$option=OFF"); done
# Kernels for newer processors, chosen at run time: AVX2 on 64-bit only (OpenCV's AVX2 code
# needs 64-bit intrinsics that 32-bit targets lack).
dispatch=AVX2
[[ "$triplet" == i686-* ]] && dispatch=
cmake -S "$cv_src" -B "$work/opencv" "${common[@]}" "${defs[@]}" \
    -DOPENCV_EXTRA_MODULES_PATH="$cv_src/contrib/modules" \
    -DBUILD_LIST=core,imgproc,imgcodecs,flann,features2d,calib3d,aruco \
    -DWITH_PNG=ON -DPNG_PNG_INCLUDE_DIR="$prefix/include" -DPNG_LIBRARY="$prefix/lib/libpng16.a" \
    -DWITH_JPEG=ON -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -DCPU_BASELINE=SSE2 -DCPU_DISPATCH="$dispatch" \
    -DOPENCV_SKIP_PYTHON_LOADER=ON -DINSTALL_CREATE_DISTRIB=OFF >&2
cmake --build "$work/opencv" -j"$(nproc)" >&2
cmake --install "$work/opencv" >&2
touch "$prefix/.complete"
echo "Built the Windows libraries for $triplet in $((SECONDS - start)) s" >&2
echo "$prefix"
