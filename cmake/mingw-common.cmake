# The part of the mingw-w64 cross builds that both architectures share;
# the including file sets CMAKE_SYSTEM_PROCESSOR and ZEMBLOR_MINGW_PREFIX.
#
# The default (win32) thread model of the compilers is used: std::thread and
# std::mutex are not available, and nothing here needs them.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${ZEMBLOR_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ZEMBLOR_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER  ${ZEMBLOR_MINGW_PREFIX}-windres)

# Search the target's libraries and headers only in the mingw sysroot; the
# build machine's programs (code generators, interpreters) stay on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEMBLOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
