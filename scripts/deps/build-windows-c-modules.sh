#!/usr/bin/env bash
# Builds the C modules the Windows end-to-end tests load, the way C modules
# for Windows are built in the wild: against the import library of the
# engine's own lua51.dll, so that each imports its API from "lua51.dll".
#
#   scripts/deps/build-windows-c-modules.sh OUTDIR i686|x86_64 ENGINE OPENSSL [DLL-FOLDER...]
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
#   chain/chain_a.dll, chain/chain_b.dll  a C module and the DLL it imports,
#                  which opens no module (tests/c_modules/chain_a.c, chain_b.c)
#   cycle/cycle_a.dll, cycle/cycle_b.dll  two C modules that import each
#                  other (tests/c_modules/cycle_a.c, cycle_b.c)
#   selflookup.dll   looks itself up through Windows: by address, handle and
#                  name, its resources (tests/c_modules/selflookup.c, .rc)
#   threadvars.dll   native thread-local variables, one small and one of
#                  64 KiB, in its TLS template (tests/c_modules/threadvars.c)
#   threadvars2.dll  the same file under a second name (it opens as both)
#   threadcount.dll  counts its DllMain's thread notifications for a thread
#                  it starts (tests/c_modules/threadcount.c)
#   detach.dll     says when its DllMain hears that the process ends
#                  (tests/c_modules/detach.c)
#   throwing.dll   a C++ module that throws and catches inside itself
#                  (tests/c_modules/throwing.cpp)
#   decoys/        a decoy of each DLL above, of lua51.dll, zlib1.dll,
#                  OpenSSL's DLLs and each DLL in the DLL-FOLDERs (the other
#                  DLLs the tests pack): loaded, it says "decoy" and ends
#                  the process (scripts/deps/build-windows-decoys.sh)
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

if [ $# -lt 4 ]; then
    echo "usage: $0 OUTDIR i686|x86_64 ENGINE OPENSSL [DLL-FOLDER...]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
outdir=$1
arch=$2
engine=$(cd "$3" && pwd)
openssl=$(cd "$4" && pwd)
dll_folders=("${@:5}")
check_windows_arch "$arch"
cc=$arch-w64-mingw32-gcc
case $arch in
    i686) openssl_suffix="" ;;
    x86_64) openssl_suffix=-x64 ;;
esac
mingw_lib=/usr/$arch-w64-mingw32/lib
sources=$root/tests/c_modules
callback=$sources/callback.c
allinone=$sources/allinone.c
system_core=$sources/system_core.c
zstream=$sources/zstream.c
tlsnet=$sources/tlsnet.c
for f in "$engine/libluajit-5.1.dll.a" "$engine/include/lua.h"; do
    [ -s "$f" ] || { echo "$0: $f is missing (scripts/deps/build-windows-engine.sh)" >&2; exit 1; }
done
for f in "$openssl/lib/libssl.dll.a" "$openssl/include/openssl/ssl.h"; do
    [ -s "$f" ] || { echo "$0: $f is missing (scripts/deps/build-windows-openssl.sh)" >&2; exit 1; }
done
[ -s "$mingw_lib/libz.dll.a" ] || { echo "$0: $mingw_lib/libz.dll.a is missing (scripts/setup.sh all)" >&2; exit 1; }

outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.build.XXXXXX"
# -static-libgcc: no libgcc DLL beside the modules.
build_module() {  # OUTPUT SOURCE [GCC-ARGUMENT...]
    "$cc" -O2 -s -shared -static-libgcc -o "$1" "${@:2}" -I"$engine/include" \
        "$engine/libluajit-5.1.dll.a"
}

# Whether OUTPUT is missing or older than one of the SOURCEs.
stale() {  # OUTPUT SOURCE...
    local source
    for source in "${@:2}"; do
        [ "$1" -nt "$source" ] || return 0
    done
    return 1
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
if stale "$outdir/selflookup.dll" "$sources/selflookup.c" "$sources/selflookup.rc" "$sources/selflookup.h"; then
    "$arch-w64-mingw32-windres" -I"$sources" -O coff -o "$work/selflookup.res.o" "$sources/selflookup.rc"
    build_module "$outdir/selflookup.dll" "$sources/selflookup.c" "$work/selflookup.res.o"
fi
if stale "$outdir/threadvars.dll" "$sources/threadvars.c"; then
    build_module "$outdir/threadvars.dll" "$sources/threadvars.c"
fi
if stale "$outdir/threadvars2.dll" "$outdir/threadvars.dll"; then
    cp "$outdir/threadvars.dll" "$outdir/threadvars2.dll"
fi
if stale "$outdir/threadcount.dll" "$sources/threadcount.c"; then
    build_module "$outdir/threadcount.dll" "$sources/threadcount.c"
fi
if stale "$outdir/detach.dll" "$sources/detach.c"; then
    build_module "$outdir/detach.dll" "$sources/detach.c"
fi
if stale "$outdir/throwing.dll" "$sources/throwing.cpp"; then
    "$arch-w64-mingw32-g++" -O2 -s -shared -static-libgcc -static-libstdc++ -o "$outdir/throwing.dll" \
        "$sources/throwing.cpp" -I"$engine/include" "$engine/libluajit-5.1.dll.a"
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
modules=(lfs.dll callback.dll allinone.dll term/core.dll system/core.dll socket/core.dll mime/core.dll
         zstream.dll tlsnet.dll selflookup.dll threadvars.dll threadcount.dll throwing.dll
         detach.dll)
for module in "${modules[@]}"; do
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

imports=$("$arch-w64-mingw32-objdump" -p "$outdir/chain/chain_a.dll")
if ! grep -q 'DLL Name: Chain_B.DLL' <<< "$imports"; then
    echo "$0: chain/chain_a.dll does not import Chain_B.DLL" >&2
    exit 1
fi

# Each of the tests' own modules must be what its tests take it for.
check_module() {  # MODULE PATTERN WHAT
    local dump
    dump=$("$arch-w64-mingw32-objdump" -p -h "$outdir/$1")
    if ! grep -Eq "$2" <<< "$dump"; then
        echo "$0: $1 $3" >&2
        exit 1
    fi
}
for function in GetModuleHandleExW GetModuleFileNameW LoadStringW FindResourceW; do
    check_module selflookup.dll "[0-9] +$function\$" "does not import $function"
done
check_module selflookup.dll "Resource Directory \[\.rsrc\]" "has no resources"
check_module threadvars.dll "Thread Storage Directory \[\.tls\]" "has no TLS directory"
# Its template holds the two variables: more than 64 KiB.
check_module threadvars.dll "\.tls +000(1|[2-9a-f])[0-9a-f]{4} " "has no 64 KiB TLS template"
if "$arch-w64-mingw32-objdump" -p "$outdir/throwing.dll" | grep -Eq 'DLL Name: lib(stdc\+\+|gcc)'; then
    echo "$0: throwing.dll needs the C++ runtime's DLLs" >&2
    exit 1
fi

# The engine's lua51.dll, which every module imports by name, has a decoy
# too; OpenSSL's DLLs always do, with their names only when the DLLs
# themselves are not among the DLL-FOLDERs.
openssl_names=("libcrypto-3$openssl_suffix.dll" "libssl-3$openssl_suffix.dll")
bash "$root/scripts/deps/build-windows-decoys.sh" "$outdir/decoys" "$arch" "$outdir" "$engine/lua51.dll" \
    "$mingw_lib/zlib1.dll" "${dll_folders[@]}" -- "${openssl_names[@]}"
echo "C modules for $arch Windows in $outdir" >&2
