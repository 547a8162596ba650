#!/usr/bin/env bash
# Builds the C modules the Windows end-to-end tests load, the way C modules
# for Windows are built in the wild: against the import library of the
# engine's own lua51.dll, so that each imports its API from "lua51.dll".
#
#   scripts/deps/build-windows-c-modules.sh OUTDIR i686|x86_64 ENGINE OPENSSL
#
# ENGINE is the folder of scripts/deps/build-windows-engine.sh, OPENSSL that
# of scripts/deps/build-windows-openssl.sh. Leaves in OUTDIR:
#   lfs.dll        lua-filesystem, from Debian's source package
#   callback.dll   the tests' own module that calls back into the engine
#                  (tests/c_modules/callback.c)
#   allinone.dll   the tests' all-in-one library: the openers of
#                  allinone.alpha and allinone.beta (tests/c_modules/allinone.c)
#   term/core.dll  lua-term's C part, from Debian's source package
#   system/core.dll  the clock functions busted takes from luasystem
#                  (tests/c_modules/system_core.c: Debian's lua-system source
#                  is not served by the archive)
#   socket/core.dll, mime/core.dll  luasocket's C parts, from Debian's
#                  source package (socket/core.dll imports ws2_32.dll)
#   zstream.dll    the tests' deflate and inflate streams
#                  (tests/c_modules/zstream.c), importing zlib1.dll
#   zlib1.dll      Debian's zlib for mingw (libz-mingw-w64-dev)
#   tlsnet.dll     the tests' TLS over luasocket's sockets
#                  (tests/c_modules/tlsnet.c), importing libssl and libcrypto
#   libssl-3*.dll, libcrypto-3*.dll  OpenSSL's DLLs, copied from OPENSSL
# Nothing is done when they are already there and newer than their sources.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 4 ]; then
    echo "usage: $0 OUTDIR i686|x86_64 ENGINE OPENSSL" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
outdir=$1
arch=$2
engine=$(cd "$3" && pwd)
openssl=$(cd "$4" && pwd)
check_windows_arch "$arch"
cc=$arch-w64-mingw32-gcc
case $arch in
    i686) openssl_suffix="" ;;
    x86_64) openssl_suffix=-x64 ;;
esac
mingw_lib=/usr/$arch-w64-mingw32/lib
callback=$root/tests/c_modules/callback.c
allinone=$root/tests/c_modules/allinone.c
system_core=$root/tests/c_modules/system_core.c
zstream=$root/tests/c_modules/zstream.c
tlsnet=$root/tests/c_modules/tlsnet.c
for f in "$engine/libluajit-5.1.dll.a" "$engine/include/lua.h"; do
    [ -s "$f" ] || { echo "$0: $f is missing (scripts/deps/build-windows-engine.sh)" >&2; exit 1; }
done
for f in "$openssl/lib/libssl.dll.a" "$openssl/include/openssl/ssl.h"; do
    [ -s "$f" ] || { echo "$0: $f is missing (scripts/deps/build-windows-openssl.sh)" >&2; exit 1; }
done
[ -s "$mingw_lib/libz.dll.a" ] || { echo "$0: $mingw_lib/libz.dll.a is missing (scripts/setup.sh all)" >&2; exit 1; }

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

# Copies FILE into OUTDIR unless the same bytes are there.
copy_beside() {  # FILE
    cmp -s "$1" "$outdir/$(basename "$1")" || cp "$1" "$outdir/"
}

# Against Debian's zlib1.dll (its import library, not the static libz.a).
if [ ! "$outdir/zstream.dll" -nt "$zstream" ]; then
    build_module "$outdir/zstream.dll" "$zstream" "$mingw_lib/libz.dll.a"
fi
copy_beside "$mingw_lib/zlib1.dll"

# Against OpenSSL's DLLs; built again when those are.
if [ ! "$outdir/tlsnet.dll" -nt "$tlsnet" ] || [ ! "$outdir/tlsnet.dll" -nt "$openssl/source.sha256" ]; then
    build_module "$outdir/tlsnet.dll" "$tlsnet" -I"$openssl/include" \
        "$openssl/lib/libssl.dll.a" "$openssl/lib/libcrypto.dll.a"
fi
copy_beside "$openssl/libssl-3$openssl_suffix.dll"
copy_beside "$openssl/libcrypto-3$openssl_suffix.dll"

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

# luasocket's cores, from the files its makefile names for mingw, with its
# definitions (its WINVER: the socket calls of Windows XP and later).
if [ ! -s "$outdir/socket/core.dll" ] || [ ! -s "$outdir/mime/core.dll" ]; then
    . "$root/scripts/deps/deb-src.sh"
    [ -n "${work:-}" ] || make_work_dir "$outdir/.debian-build.XXXXXX"
    src=$(unpack_source luasocket "$work/luasocket" lua-socket)/src
    defines=(-DLUASOCKET_NODEBUG -DWINVER=0x0501)
    build_module "$work/socket-core.dll" "${defines[@]}" \
        "$src"/{luasocket,timeout,buffer,io,auxiliar,compat,options,inet,wsocket,except,select,tcp,udp}.c -lws2_32
    build_module "$work/mime-core.dll" "${defines[@]}" "$src"/{mime,compat}.c
    mkdir -p "$outdir/socket" "$outdir/mime"
    mv "$work/socket-core.dll" "$outdir/socket/core.dll"
    mv "$work/mime-core.dll" "$outdir/mime/core.dll"
fi

# Each must import the engine's API from lua51.dll, as modules in the wild do.
# (objdump's output taken whole first: under pipefail, a grep -q that stops
# reading early would kill it with SIGPIPE.)
for module in lfs.dll callback.dll allinone.dll term/core.dll system/core.dll socket/core.dll mime/core.dll \
              zstream.dll tlsnet.dll; do
    imports=$("$arch-w64-mingw32-objdump" -p "$outdir/$module")
    if ! grep -q 'DLL Name: lua51.dll' <<< "$imports"; then
        echo "$0: $module does not import lua51.dll" >&2
        exit 1
    fi
done
# And the modules that stand for DLL chains must import what they are for.
needs_import() {  # MODULE DLL
    imports=$("$arch-w64-mingw32-objdump" -p "$outdir/$1")
    if ! grep -qiF "DLL Name: $2" <<< "$imports"; then
        echo "$0: $1 does not import $2" >&2
        exit 1
    fi
}
needs_import zstream.dll zlib1.dll
needs_import tlsnet.dll "libssl-3$openssl_suffix.dll"
needs_import tlsnet.dll "libcrypto-3$openssl_suffix.dll"
needs_import "libssl-3$openssl_suffix.dll" "libcrypto-3$openssl_suffix.dll"
needs_import socket/core.dll ws2_32.dll
echo "C modules for $arch Windows in $outdir" >&2
