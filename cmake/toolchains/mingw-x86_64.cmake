# Cross build for 64-bit Windows hosts with Debian's mingw-w64 (posix threads).
set(PRALIX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
