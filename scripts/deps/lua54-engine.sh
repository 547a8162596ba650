#!/usr/bin/env bash
# Puts the Lua 5.4 engine for a machine into DIR: DIR/liblua.a and
# DIR/include/ (lua.h, luaconf.h, lualib.h, lauxlib.h, lua.hpp and the
# lua5.4-deb-multiarch.h its luaconf.h includes).
#
#   scripts/deps/lua54-engine.sh DIR [MULTIARCH]
#
# MULTIARCH: the machine's multiarch name (x86_64-linux-gnu,
# aarch64-linux-gnu); by default this machine's. It is Debian's 5.4.4
# (package liblua5.4-dev, of that architecture: liblua5.4-dev:arm64 through
# multiarch for arm64): a static library of position-independent objects,
# built with Debian's default paths (/usr/local/share/lua/5.4,
# /usr/share/lua/5.4, /usr/lib/<multiarch>/lua/5.4, ...) as the lua5.4
# program has them. Dumps of Lua 5.4 do not depend on the order strings were
# interned in: the same source gives the same bytes with any build of 5.4.4.
# Nothing is done when DIR/liblua.a is newer than Debian's library.
set -euo pipefail

if [ $# -ne 1 ] && [ $# -ne 2 ]; then
    echo "usage: $0 DIR [MULTIARCH]" >&2
    exit 2
fi
dir=$1
multiarch=${2:-$(gcc -print-multiarch 2>/dev/null || true)}
multiarch=${multiarch:-x86_64-linux-gnu}
archive=/usr/lib/$multiarch/liblua5.4.a
headers=/usr/include/lua5.4
machine_header=/usr/include/$multiarch/lua5.4-deb-multiarch.h
if [ ! -s "$archive" ] || [ ! -s "$headers/lua.h" ] || [ ! -s "$machine_header" ]; then
    echo "$0: no $archive, $headers/lua.h or $machine_header: install liblua5.4-dev for $multiarch (scripts/setup.sh)" >&2
    exit 1
fi
if [ "$dir/liblua.a" -nt "$archive" ] && [ -s "$dir/include/lua.hpp" ] &&
    cmp -s "$machine_header" "$dir/include/lua5.4-deb-multiarch.h"; then
    exit 0
fi
mkdir -p "$dir/include"
cp "$headers"/lua.h "$headers"/luaconf.h "$headers"/lualib.h "$headers"/lauxlib.h "$headers"/lua.hpp \
    "$machine_header" "$dir/include/"
cp "$archive" "$dir/liblua.a.new"
mv -f "$dir/liblua.a.new" "$dir/liblua.a"
echo "Lua 5.4 engine (Debian's $multiarch liblua5.4.a) in $dir" >&2
