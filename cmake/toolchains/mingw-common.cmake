# Shared by the two mingw-w64 toolchain files; PRALIX_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
if(PRALIX_MINGW_TRIPLET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()
set(CMAKE_C_COMPILER ${PRALIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PRALIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PRALIX_MINGW_TRIPLET}-windres)
# Third-party libraries built for this target (scripts/windows-deps.sh) come first, then the
# mingw-w64 system folder (zlib from Debian's package).
set(CMAKE_FIND_ROOT_PATH ${PRALIX_WINDOWS_DEPS} /usr/${PRALIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The variables a try_compile needs to see the same setting.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PRALIX_MINGW_TRIPLET PRALIX_WINDOWS_DEPS)
# zlib from Debian's mingw package: the static library, not the import library of zlib1.dll.
set(ZLIB_INCLUDE_DIR /usr/${PRALIX_MINGW_TRIPLET}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${PRALIX_MINGW_TRIPLET}/lib/libz.a CACHE FILEPATH "")
# Test programs run under Wine: wine64 for the 64-bit build, the 32-bit wine32 loader for the
# 32-bit one (scripts/wine-run.sh picks it from the program's header and sets up the prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)
