#!/usr/bin/env bash
# Builds the LuaJIT engine for 32-bit Windows (i686 mingw-w64) from Debian's
# own luajit source package, twice from one tree: as lua51.dll, and as a
# static library for the runtime stubs, which carry the engine inside.
#
#   scripts/deps/build-windows-engine.sh OUTDIR [i686|x86_64]
#
# i686 (the default) is the engine of the 32-bit Windows programs; x86_64
# builds the same engine for 64-bit Windows.
#
# Leaves in OUTDIR:
#   lua51.dll              the engine as a DLL, as C modules in the wild are
#                          built against (the tests' oracle and C modules)
#   libluajit-5.1.dll.a    its import library (link with -lluajit-5.1.dll)
#   luajit.exe             the interpreter, for `luajit.exe -b` under Wine
#   libluajit.a            the same engine as a static library (BUILDMODE=
#                          static: the API plain extern), for the stubs
#   libluajit.flags        the compiler flags the static library was built
#                          with beyond the engine's own: an OUTDIR built
#                          with other flags is built again
#   lua51.exports          the names lua51.dll exports, one a line: the API
#                          the stubs export and the forwarder lua51.dll
#                          passes on, so that neither can drift from it
#   include/               lua.h lualib.h lauxlib.h luaconf.h luajit.h lua.hpp
#   lua/jit/               the jit.* Lua modules that `luajit.exe -b` needs;
#                          luajit.exe finds them by itself (its package.path
#                          starts with "<exe folder>\lua\?.lua")
#
# Nothing is done when all of these are already there. The build runs in a
# scratch folder under OUTDIR and its results are moved into place only once
# it has succeeded, so an interrupted run never leaves something that looks
# complete.
#
# Needs the packages of `scripts/setup.sh all` (mingw-w64, gcc-multilib,
# dpkg-dev) and an apt source for Debian's source packages: when none is
# configured for bookworm main, a deb-src entry mirroring the existing binary
# entry is added.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

read_outdir_arch "$@"
# On 32-bit Windows the engine raises its errors through the frame-based
# exception chain (RaiseException, RtlUnwind), which reads no tables, and
# nothing in a stub registers DWARF unwind tables: the static library goes
# without them (61 KB of each i686 stub). On 64-bit Windows the unwinder
# reads the functions' .pdata and .xdata: they stay.
case $arch in
    i686) host_cc="gcc -m32"; static_cflags=-fno-asynchronous-unwind-tables ;;
    x86_64) host_cc=gcc; static_cflags="" ;;
esac
flags_line="TARGET_CFLAGS=$static_cflags"
headers=(lua.h lualib.h lauxlib.h luaconf.h luajit.h lua.hpp)
binaries=(lua51.dll libluajit-5.1.dll.a luajit.exe libluajit.a libluajit.flags lua51.exports)
results=("${binaries[@]}" "${headers[@]/#/include/}" lua/jit/bcsave.lua lua/jit/vmdef.lua)

if has_files "$outdir" "${results[@]}" && [ "$(cat "$outdir/libluajit.flags")" = "$flags_line" ]; then
    exit 0
fi

. "$(dirname "$0")/deb-src.sh"

need_tools "$arch-w64-mingw32-gcc" dpkg-source make

outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.engine-build.XXXXXX"
# The source of the installed Linux engine, so that both engines are the
# same LuaJIT.
srcdir=$(unpack_source luajit "$work/source" libluajit-5.1-2)

# HOST_CC must be 32-bit as well: the build runs host tools that lay out the
# target's structures (a 64-bit host compiler fails with "pointer size
# mismatch in cross-build").
host_run=()
if [ "$arch" = i686 ]; then
    host_tools=$(i386_host_tool_args "$work")
    [ -z "$host_tools" ] || mapfile -t host_run <<< "$host_tools"
fi

# -static-libgcc keeps libgcc_s_dw2-1.dll out of the imports; an empty
# CCDEBUG drops the -g that Debian's patches add. No XCFLAGS: both builds
# keep the engine's default security settings, as Debian's own build does.
make_engine() {  # [MAKE-ARGUMENT...]
    make -C "$srcdir/src" -j2 "${host_run[@]}" \
        HOST_CC="$host_cc" \
        CROSS=$arch-w64-mingw32- \
        TARGET_SYS=Windows \
        TARGET_SHLDFLAGS=-static-libgcc \
        TARGET_LDFLAGS=-static-libgcc \
        CCDEBUG= "$@"
}

stage=$work/stage
mkdir -p "$stage/include" "$stage/lua"

# The DLL, its import library and the interpreter.
make_engine
for f in lua51.dll libluajit-5.1.dll.a luajit.exe; do
    cp "$srcdir/src/$f" "$stage/$f"
done

# The export table of the DLL: the "[Ordinal/Name Pointer] Table" part of
# objdump -p, the name last on each line. Read from a file: under pipefail
# an awk that stopped reading early would kill objdump with SIGPIPE.
$arch-w64-mingw32-objdump -p "$stage/lua51.dll" > "$work/lua51.objdump"
awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
     table && /^[[:space:]]*\[ *[0-9]+\]/ { print $NF; next }
     table { exit }' "$work/lua51.objdump" > "$stage/lua51.exports"
if ! grep -qx lua_gettop "$stage/lua51.exports" || ! grep -qx luaL_newstate "$stage/lua51.exports"; then
    echo "$0: no Lua API found in the export table of lua51.dll" >&2
    exit 1
fi

# The static library from the same tree: only the target's objects are made
# again (the DLL build compiled them with LUA_BUILD_AS_DLL); the host tools
# and the generated headers stay.
rm -f "$srcdir"/src/*.o
make_engine BUILDMODE=static "TARGET_CFLAGS=$static_cflags" libluajit.a
cp "$srcdir/src/libluajit.a" "$stage/libluajit.a"
echo "$flags_line" > "$stage/libluajit.flags"

# --- put the results in place -----------------------------------------------

for f in "${headers[@]}"; do
    cp "$srcdir/src/$f" "$stage/include/$f"
done
cp -R "$srcdir/src/jit" "$stage/lua/jit"
rm -f "$stage/lua/jit/.gitignore"
if [ ! -s "$stage/lua/jit/vmdef.lua" ]; then
    echo "$0: the build made no jit/vmdef.lua" >&2
    exit 1
fi

mkdir -p "$outdir/include" "$outdir/lua"
for f in "${headers[@]}"; do
    mv -f "$stage/include/$f" "$outdir/include/$f"
done
rm -rf "$outdir/lua/jit"
mv "$stage/lua/jit" "$outdir/lua/jit"
for f in "${binaries[@]}"; do
    mv -f "$stage/$f" "$outdir/$f"
done

has_files "$outdir" "${results[@]}"
echo "LuaJIT for $arch Windows in $outdir" >&2
