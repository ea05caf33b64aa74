# Cross build for 32-bit Windows, the deliverable's platform, with Debian's mingw-w64 (posix
# threads). Programs of this build cannot run on these machines (no 32-bit kernel support).
set(PRALIX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
