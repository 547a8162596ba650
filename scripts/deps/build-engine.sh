#!/usr/bin/env bash
# Builds the packer's LuaJIT engine, a static library, from Debian's own
# luajit source package, with the settings that make its bytecode dumps
# reproducible: string IDs counted from a fixed start and a fixed PRNG seed
# (LUAJIT_SECURITY_STRID=0, LUAJIT_SECURITY_PRNG=0). Only the packer and the
# build's dump tool use it; the runtime stubs keep the engine with its
# default security settings.
#
#   scripts/deps/build-engine.sh OUTDIR KIND
#
#   native          this machine's engine (x86-64: GC64 frames)
#   native-nogc64   this machine's engine without GC64, whose dumps load in
#                   the i686 engines (flags byte 02)
#   i686-windows, x86_64-windows   the engine for zemblor.exe (mingw-w64)
#   x86_64-windows-nogc64   the 64-bit zemblor.exe's second engine, for
#                   i686 bases (flags byte 02)
#   aarch64-linux   the engine for the arm64 zemblor (clang for
#                   aarch64-linux-gnu with the arm64 binutils; GC64 frames,
#                   the only mode this source has on arm64)
#   aarch64-linux-runtime   the arm64 stubs' engine: the engine's default
#                   security settings, as Debian builds it, with the arm64
#                   interpreter luajit and its jit/ modules (lua/jit/), the
#                   oracle of the tests run under qemu-aarch64
#
# Leaves in OUTDIR: libluajit.a, include/ (lua.h lualib.h lauxlib.h
# luaconf.h luajit.h lua.hpp) and the interpreter luajit (native kinds).
# Nothing is done when these are already there. The build runs in a scratch
# folder under OUTDIR; its results are moved into place only once it has
# succeeded.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 2 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR native|native-nogc64|i686-windows|x86_64-windows|x86_64-windows-nogc64|aarch64-linux|aarch64-linux-runtime" >&2
    exit 2
fi
outdir=$1
kind=$2
xcflags="-DLUAJIT_SECURITY_STRID=0 -DLUAJIT_SECURITY_PRNG=0"
make_args=(BUILDMODE=static CCDEBUG=)
products=(libluajit.a)
# Debian's clang cross-compiles for arm64 (gcc-aarch64-linux-gnu conflicts
# with gcc-multilib, which the i686 builds need); the host tools stay gcc's.
aarch64_args=(HOST_CC=gcc "CC=clang --target=aarch64-linux-gnu" CROSS= TARGET_SYS=Linux
              "TARGET_AR=aarch64-linux-gnu-ar rcus" TARGET_STRIP=aarch64-linux-gnu-strip)
case $kind in
    native) products+=(luajit) ;;
    native-nogc64) products+=(luajit); xcflags+=" -DLUAJIT_DISABLE_GC64" ;;
    i686-windows) make_args+=(HOST_CC="gcc -m32" CROSS=i686-w64-mingw32- TARGET_SYS=Windows) ;;
    x86_64-windows) make_args+=(HOST_CC=gcc CROSS=x86_64-w64-mingw32- TARGET_SYS=Windows) ;;
    x86_64-windows-nogc64)
        make_args+=(HOST_CC=gcc CROSS=x86_64-w64-mingw32- TARGET_SYS=Windows)
        xcflags+=" -DLUAJIT_DISABLE_GC64" ;;
    aarch64-linux) make_args+=("${aarch64_args[@]}") ;;
    aarch64-linux-runtime)
        make_args+=("${aarch64_args[@]}")
        products+=(luajit lua/jit/bcsave.lua lua/jit/vmdef.lua)
        xcflags="" ;;
    *) echo "$0: unknown kind $kind" >&2; exit 2 ;;
esac
headers=(lua.h lualib.h lauxlib.h luaconf.h luajit.h lua.hpp)
results=("${products[@]}" "${headers[@]/#/include/}")
has_files "$outdir" "${results[@]}" && exit 0

. "$(dirname "$0")/deb-src.sh"

outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.engine-build.XXXXXX"
# The source of the installed engine, so that the packer's engine and the
# stubs' are the same LuaJIT.
srcdir=$(unpack_source luajit "$work/source" libluajit-5.1-2)

# The i686 build's host tools are 32-bit programs.
if [ "$kind" = i686-windows ]; then
    host_tools=$(i386_host_tool_args "$work")
    if [ -n "$host_tools" ]; then
        mapfile -t host_tool_args <<< "$host_tools"
        make_args+=("${host_tool_args[@]}")
    fi
fi

make -C "$srcdir/src" -j2 "${make_args[@]}" XCFLAGS="$xcflags" >"$work/make.log" 2>&1 ||
    { tail -n 30 "$work/make.log" >&2; echo "$0: the engine build failed" >&2; exit 1; }

stage=$work/stage
mkdir -p "$stage/include"
for f in "${headers[@]}"; do cp "$srcdir/src/$f" "$stage/include/$f"; done
for f in "${products[@]}"; do
    case $f in
        lua/jit/*) ;;  # the whole folder, below
        *) cp "$srcdir/src/$f" "$stage/$f" ;;
    esac
done
mkdir -p "$outdir/include"
if [ "$kind" = aarch64-linux-runtime ]; then
    mkdir -p "$stage/lua" "$outdir/lua"
    cp -R "$srcdir/src/jit" "$stage/lua/jit"
    rm -f "$stage/lua/jit/.gitignore"
    rm -rf "$outdir/lua/jit"
    mv "$stage/lua/jit" "$outdir/lua/jit"
fi
for f in "${headers[@]}"; do mv -f "$stage/include/$f" "$outdir/include/$f"; done
for f in "${products[@]}"; do
    case $f in
        lua/jit/*) ;;
        *) mv -f "$stage/$f" "$outdir/$f" ;;
    esac
done
has_files "$outdir" "${results[@]}"
if [ -n "$xcflags" ]; then echo "LuaJIT ($kind, reproducible dumps) in $outdir" >&2; else echo "LuaJIT ($kind) in $outdir" >&2; fi
