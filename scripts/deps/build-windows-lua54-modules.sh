#!/usr/bin/env bash
# Builds the C modules for Lua 5.4 that the Windows end-to-end tests load,
# as C modules for 5.4 on Windows are built in the wild: against the import
# library of 5.4's own lua54.dll, so that each imports its API from
# "lua54.dll".
#
#   scripts/deps/build-windows-lua54-modules.sh OUTDIR i686|x86_64 LUA54
#
# LUA54 is the folder of scripts/deps/build-windows-lua54.sh. Leaves in OUTDIR:
#   lfs.dll         lua-filesystem, from Debian's source package: a module
#                   the program maps itself
#   threadvars.dll  the tests' module of native thread-local variables
#                   (tests/c_modules/threadvars.c): one Windows' own loader
#                   loads, through the forwarder lua54.dll
# Nothing is done when they are already there and newer than their sources.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 3 ]; then
    echo "usage: $0 OUTDIR i686|x86_64 LUA54" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
outdir=$1
arch=$2
lua54=$(cd "$3" && pwd)
check_windows_arch "$arch"
cc=$arch-w64-mingw32-gcc
need_tools "$cc"
for f in "$lua54/liblua54.dll.a" "$lua54/include/lua.h"; do
    [ -s "$f" ] || { echo "$0: $f is missing (scripts/deps/build-windows-lua54.sh)" >&2; exit 1; }
done
threadvars=$root/tests/c_modules/threadvars.c

outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.build.XXXXXX"
# -static-libgcc: no libgcc DLL beside the modules.
build_module() {  # OUTPUT SOURCE [GCC-ARGUMENT...]
    "$cc" -O2 -s -shared -static-libgcc -o "$1" "${@:2}" -I"$lua54/include" "$lua54/liblua54.dll.a"
}

if [ ! -s "$outdir/lfs.dll" ]; then
    . "$(dirname "$0")/deb-src.sh"
    src=$(unpack_source lua-filesystem "$work/lfs")
    build_module "$work/lfs.dll" "$src/src/lfs.c" "$src/src/lfs.def"
    mv "$work/lfs.dll" "$outdir/lfs.dll"
fi
if [ ! "$outdir/threadvars.dll" -nt "$threadvars" ]; then
    build_module "$work/threadvars.dll" "$threadvars"
    mv "$work/threadvars.dll" "$outdir/threadvars.dll"
fi

# Read from a file: under pipefail a grep -q that stopped reading early
# would kill objdump with SIGPIPE.
for module in lfs.dll threadvars.dll; do
    "$arch-w64-mingw32-objdump" -p "$outdir/$module" > "$work/objdump"
    if ! grep -q 'DLL Name: lua54.dll' "$work/objdump"; then
        echo "$0: $outdir/$module does not import lua54.dll" >&2
        exit 1
    fi
done
echo "C modules for Lua 5.4 on $arch Windows in $outdir" >&2
