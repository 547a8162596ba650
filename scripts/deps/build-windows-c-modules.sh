#!/usr/bin/env bash
# Builds the C modules the Windows end-to-end tests load, the way C modules
# for Windows are built in the wild: against the import library of the
# engine's own lua51.dll, so that each imports its API from "lua51.dll".
#
#   scripts/deps/build-windows-c-modules.sh OUTDIR i686|x86_64 ENGINE
#
# ENGINE is the folder of scripts/deps/build-windows-engine.sh. Leaves in
# OUTDIR:
#   lfs.dll        lua-filesystem, from Debian's source package
#   callback.dll   the tests' own module that calls back into the engine
#                  (tests/c_modules/callback.c)
#   allinone.dll   the tests' all-in-one library: the openers of
#                  allinone.alpha and allinone.beta (tests/c_modules/allinone.c)
#   term/core.dll  lua-term's C part, from Debian's source package
#   system/core.dll  the clock functions busted takes from luasystem
#                  (tests/c_modules/system_core.c: Debian's lua-system source
#                  is not served by the archive)
#   chain/chain_a.dll, chain/chain_b.dll  a C module and the DLL it imports,
#                  which opens no module (tests/c_modules/chain_a.c, chain_b.c)
#   cycle/cycle_a.dll, cycle/cycle_b.dll  two C modules that import each
#                  other (tests/c_modules/cycle_a.c, cycle_b.c)
# Nothing is done when they are already there and newer than their sources.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 3 ]; then
    echo "usage: $0 OUTDIR i686|x86_64 ENGINE" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
outdir=$1
arch=$2
engine=$(cd "$3" && pwd)
check_windows_arch "$arch"
cc=$arch-w64-mingw32-gcc
callback=$root/tests/c_modules/callback.c
allinone=$root/tests/c_modules/allinone.c
system_core=$root/tests/c_modules/system_core.c
for f in "$engine/libluajit-5.1.dll.a" "$engine/include/lua.h"; do
    [ -s "$f" ] || { echo "$0: $f is missing (scripts/deps/build-windows-engine.sh)" >&2; exit 1; }
done

outdir=$(absolute_dir "$outdir")
# -static-libgcc: no libgcc DLL beside the modules.
build_module() {  # OUTPUT SOURCE [GCC-ARGUMENT...]
    "$cc" -O2 -s -shared -static-libgcc -o "$1" "${@:2}" -I"$engine/include" \
        "$engine/libluajit-5.1.dll.a"
}

if [ ! "$outdir/callback.dll" -nt "$callback" ]; then
    build_module "$outdir/callback.dll" "$callback"
fi
if [ ! "$outdir/allinone.dll" -nt "$allinone" ]; then
    build_module "$outdir/allinone.dll" "$allinone"
fi

if [ ! "$outdir/system/core.dll" -nt "$system_core" ]; then
    mkdir -p "$outdir/system"
    build_module "$outdir/system/core.dll" "$system_core"
fi

# A DLL's import library made from its exports alone: another DLL links
# against it before (or without) the DLL itself being built.
import_library() {  # OUTPUT DLL-NAME EXPORT...
    local def=$1.def
    { echo "LIBRARY $2"; echo "EXPORTS"; printf '%s\n' "${@:3}"; } > "$def"
    "$arch-w64-mingw32-dlltool" --input-def "$def" --dllname "$2" --output-lib "$1"
    rm -f "$def"
}

# chain_a imports chain_b_value from Chain_B.DLL: the file's name in other
# case, as Windows matches names.
chain_a=$root/tests/c_modules/chain_a.c
chain_b=$root/tests/c_modules/chain_b.c
if [ ! "$outdir/chain/chain_a.dll" -nt "$chain_a" ] || [ ! "$outdir/chain/chain_b.dll" -nt "$chain_b" ]; then
    mkdir -p "$outdir/chain"
    build_module "$outdir/chain/chain_b.dll" "$chain_b"
    import_library "$outdir/chain/libchain_b.a" Chain_B.DLL chain_b_value
    build_module "$outdir/chain/chain_a.dll" "$chain_a" "$outdir/chain/libchain_b.a"
    rm -f "$outdir/chain/libchain_b.a"
fi
cycle_a=$root/tests/c_modules/cycle_a.c
cycle_b=$root/tests/c_modules/cycle_b.c
if [ ! "$outdir/cycle/cycle_a.dll" -nt "$cycle_a" ] || [ ! "$outdir/cycle/cycle_b.dll" -nt "$cycle_b" ]; then
    mkdir -p "$outdir/cycle"
    import_library "$outdir/cycle/libcycle_a.a" cycle_a.dll cycle_a_value
    import_library "$outdir/cycle/libcycle_b.a" cycle_b.dll cycle_b_value
    build_module "$outdir/cycle/cycle_a.dll" "$cycle_a" "$outdir/cycle/libcycle_b.a"
    build_module "$outdir/cycle/cycle_b.dll" "$cycle_b" "$outdir/cycle/libcycle_a.a"
    rm -f "$outdir/cycle/libcycle_a.a" "$outdir/cycle/libcycle_b.a"
fi

if [ ! -s "$outdir/lfs.dll" ] || [ ! -s "$outdir/term/core.dll" ]; then
    . "$root/scripts/deps/deb-src.sh"
    make_work_dir "$outdir/.debian-build.XXXXXX"
    src=$(unpack_source lua-filesystem "$work/lfs")
    build_module "$work/lfs.dll" "$src/src/lfs.c" "$src/src/lfs.def"
    src=$(unpack_source lua-term "$work/term")
    # Its source marks nothing for export: the linker then exports every
    # function, its opener included.
    build_module "$work/term-core.dll" "$src/core.c"
    mkdir -p "$outdir/term"
    mv "$work/lfs.dll" "$outdir/lfs.dll"
    mv "$work/term-core.dll" "$outdir/term/core.dll"
fi

# Each must import the engine's API from lua51.dll, as modules in the wild do.
# (objdump's output taken whole first: under pipefail, a grep -q that stops
# reading early would kill it with SIGPIPE.)
for module in lfs.dll callback.dll allinone.dll term/core.dll system/core.dll; do
    imports=$("$arch-w64-mingw32-objdump" -p "$outdir/$module")
    if ! grep -q 'DLL Name: lua51.dll' <<< "$imports"; then
        echo "$0: $module does not import lua51.dll" >&2
        exit 1
    fi
done
imports=$("$arch-w64-mingw32-objdump" -p "$outdir/chain/chain_a.dll")
if ! grep -q 'DLL Name: Chain_B.DLL' <<< "$imports"; then
    echo "$0: chain/chain_a.dll does not import Chain_B.DLL" >&2
    exit 1
fi
echo "C modules for $arch Windows in $outdir" >&2
