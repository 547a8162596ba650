#!/usr/bin/env bash
# Builds Lua 5.4 for Windows (i686 or x86_64 mingw-w64) from Debian's own
# lua5.4 source package, twice from one tree: as lua54.dll, the engine C
# modules for Lua 5.4 on Windows are built against, and as a static library
# for the 5.4 runtime stubs and the Windows packer, which carry the engine
# inside.
#
#   scripts/deps/build-windows-lua54.sh OUTDIR [i686|x86_64]
#
# Leaves in OUTDIR:
#   lua54.dll          the engine as a DLL (LUA_BUILD_AS_DLL), as C modules in
#                      the wild import it (the tests' C modules, and the full
#                      engine that a program's C modules must not bind)
#   liblua54.dll.a     its import library (link with -llua54.dll)
#   liblua.a           the same engine as a static library (the API plain
#                      extern), for the stubs and the packer
#   lua54.exports      the names lua54.dll exports, one a line: the API the
#                      5.4 stubs export and their forwarder lua54.dll passes on
#   include/           lua.h luaconf.h lualib.h lauxlib.h lua.hpp
#
# Both are compiled as upstream's makefile compiles them (-O2, with
# LUA_COMPAT_5_3, as Debian's lua5.4 is). Nothing is done when all of these
# are already there. The build runs in a scratch folder under OUTDIR and its
# results are moved into place only once it has succeeded.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

read_outdir_arch "$@"
headers=(lua.h luaconf.h lualib.h lauxlib.h lua.hpp)
binaries=(lua54.dll liblua54.dll.a liblua.a lua54.exports)
results=("${binaries[@]}" "${headers[@]/#/include/}")

if has_files "$outdir" "${results[@]}"; then
    exit 0
fi

. "$(dirname "$0")/deb-src.sh"

cc=$arch-w64-mingw32-gcc
need_tools "$cc" "$arch-w64-mingw32-ar" "$arch-w64-mingw32-objdump" dpkg-source

outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.lua54-build.XXXXXX"
# The source of the installed Linux engine, so that both are the same 5.4.
srcdir=$(unpack_source lua5.4 "$work/source" liblua5.4-0)/src
[ -s "$srcdir/lapi.c" ] || { echo "$0: no Lua source in $srcdir" >&2; exit 1; }

# The engine's and its libraries' files: everything but the two programs.
sources=()
for f in "$srcdir"/*.c; do
    case $(basename "$f") in
        lua.c | luac.c) ;;
        *) sources+=("$f") ;;
    esac
done

# Compiles every source into FOLDER with the given flags.
compile_all() {  # FOLDER FLAG...
    local folder=$1 f
    mkdir -p "$folder"
    for f in "${sources[@]}"; do
        "$cc" -O2 -Wall -DLUA_COMPAT_5_3 "${@:2}" -c "$f" -o "$folder/$(basename "${f%.c}").o"
    done
}

stage=$work/stage
mkdir -p "$stage/include"

# The DLL and its import library; -static-libgcc keeps libgcc's DLL out of
# its imports.
compile_all "$work/dll" -DLUA_BUILD_AS_DLL
"$cc" -shared -s -static-libgcc -o "$stage/lua54.dll" "$work"/dll/*.o \
    -Wl,--out-implib,"$stage/liblua54.dll.a"

# The export table of the DLL: the "[Ordinal/Name Pointer] Table" part of
# objdump -p, the name last on each line (read from a file: under pipefail
# an awk that stopped early would kill objdump with SIGPIPE).
"$arch-w64-mingw32-objdump" -p "$stage/lua54.dll" > "$work/lua54.objdump"
awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
     table && /^[[:space:]]*\[ *[0-9]+\]/ { print $NF; next }
     table { exit }' "$work/lua54.objdump" > "$stage/lua54.exports"
if ! grep -qx lua_gettop "$stage/lua54.exports" || ! grep -qx lua_pcallk "$stage/lua54.exports"; then
    echo "$0: no Lua 5.4 API found in the export table of lua54.dll" >&2
    exit 1
fi

# The static library, compiled again without LUA_BUILD_AS_DLL.
compile_all "$work/static"
"$arch-w64-mingw32-ar" rcs "$stage/liblua.a" "$work"/static/*.o

for f in "${headers[@]}"; do
    cp "$srcdir/$f" "$stage/include/$f"
done

# --- put the results in place -----------------------------------------------

mkdir -p "$outdir/include"
for f in "${headers[@]}"; do
    mv -f "$stage/include/$f" "$outdir/include/$f"
done
for f in "${binaries[@]}"; do
    mv -f "$stage/$f" "$outdir/$f"
done

has_files "$outdir" "${results[@]}"
echo "Lua 5.4 for $arch Windows in $outdir" >&2
