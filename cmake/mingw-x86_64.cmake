# Cross build for 64-bit Windows with Debian's mingw-w64 (x86_64) toolchain:
# the same programs as the 32-bit build, for machines whose Wine can run
# only 64-bit programs.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZEMBLOR_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
