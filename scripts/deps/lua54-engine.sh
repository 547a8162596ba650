#!/usr/bin/env bash
# Puts the Lua 5.4 engine for this machine into DIR: DIR/liblua.a and
# DIR/include/ (lua.h, luaconf.h, lualib.h, lauxlib.h, lua.hpp).
#
#   scripts/deps/lua54-engine.sh DIR
#
# It is Debian's 5.4.4 (package liblua5.4-dev): a static library of
# position-independent objects, built with Debian's default paths
# (/usr/local/share/lua/5.4, /usr/share/lua/5.4, /usr/lib/<multiarch>/lua/5.4,
# ...) as the lua5.4 program has them. Dumps of Lua 5.4 do not depend on
# the order strings were interned in: the same source gives the same bytes
# with any build of 5.4.4. Nothing is done when DIR/liblua.a is newer than
# Debian's library.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
multiarch=$(gcc -print-multiarch 2>/dev/null || true)
archive=/usr/lib/${multiarch:-x86_64-linux-gnu}/liblua5.4.a
headers=/usr/include/lua5.4
if [ ! -s "$archive" ] || [ ! -s "$headers/lua.h" ]; then
    echo "$0: no $archive or $headers/lua.h: install liblua5.4-dev (scripts/setup.sh)" >&2
    exit 1
fi
if [ "$dir/liblua.a" -nt "$archive" ] && [ -s "$dir/include/lua.hpp" ]; then
    exit 0
fi
mkdir -p "$dir/include"
cp "$headers"/lua.h "$headers"/luaconf.h "$headers"/lualib.h "$headers"/lauxlib.h "$headers"/lua.hpp \
    "$dir/include/"
cp "$archive" "$dir/liblua.a.new"
mv -f "$dir/liblua.a.new" "$dir/liblua.a"
echo "Lua 5.4 engine (Debian's liblua5.4.a) in $dir" >&2
