# Cross build for 32-bit Windows, the deliverable's platform, with Debian's mingw-w64 (posix
# threads). Its programs run under Debian's wine32 where the kernel starts 32-bit programs.
set(PRALIX_MINGW_TRIPLET i686-w64-mingw32)
# SSE2 as the baseline, as on 64-bit (every processor that runs a current 32-bit Windows has it),
# and float arithmetic in SSE registers instead of the x87 unit, so that float results are
# rounded exactly as in the 64-bit build that runs the tests.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
