# Cross build for Linux on arm64 (aarch64) with Debian's clang and the arm64
# binutils, C library and gcc/C++ runtime of Debian's cross toolchain:
#   cmake --preset linux-aarch64 (CMakePresets.json)
# (Debian's gcc-aarch64-linux-gnu cannot be installed beside gcc-multilib,
# which the i686 builds need.)
# The arm64 C library is the cross one (libc6-dev-arm64-cross); zlib comes
# from Debian's arm64 package through multiarch (zlib1g-dev:arm64, in
# /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_AR      /usr/bin/aarch64-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB  /usr/bin/aarch64-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP   /usr/bin/aarch64-linux-gnu-strip CACHE FILEPATH "")
set(CMAKE_NM      /usr/bin/aarch64-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_OBJCOPY /usr/bin/aarch64-linux-gnu-objcopy CACHE FILEPATH "")

# Search the target's libraries and headers only in the cross sysroot and
# the multiarch folders; the build machine's programs stay on the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the arm64 packages (expat's .pc among them), not for
# the build machine's: its answers are hints that find_library would follow
# to the x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
