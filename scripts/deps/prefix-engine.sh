#!/usr/bin/env bash
# Makes of an engine built by scripts/deps/build-engine.sh a second engine that
# links into one program beside the first: every global symbol its archive
# defines gets PREFIX in front (objcopy --redefine-syms); what it takes from
# the C library, libm and the unwinder stays as it is.
#
#   scripts/deps/prefix-engine.sh ENGINE_DIR OUTDIR PREFIX [NM OBJCOPY [ARCHIVE [SYMBOL_PREFIX]]]
#
# ARCHIVE is the engine's static library in ENGINE_DIR: libluajit.a unless
# named (liblua.a for Lua 5.4, scripts/deps/lua54-engine.sh).
# SYMBOL_PREFIX is what the target puts before every C name in its object
# files ("_" on i686 Windows): PREFIX then goes after it, and the header
# names the C names without it.
# Leaves in OUTDIR: ARCHIVE (renamed), include/ (the engine's headers)
# and include/PREFIXnames.h, a `#define name PREFIXname` for each renamed
# symbol: a source compiled with `-include PREFIXnames.h` calls the renamed
# engine through the ordinary API names. The map is made from this archive
# itself, since engines of different settings define different symbols.
# Nothing is done when OUTDIR is newer than the archive.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 3 ] && [ $# -ne 5 ] && [ $# -ne 6 ] && [ $# -ne 7 ]; then
    echo "usage: $0 ENGINE_DIR OUTDIR PREFIX [NM OBJCOPY [ARCHIVE [SYMBOL_PREFIX]]]" >&2
    exit 2
fi
engine=$1
outdir=$2
prefix=$3
nm=${4:-nm}
objcopy=${5:-objcopy}
archive=${6:-libluajit.a}
symbol_prefix=${7:-}
header=${prefix}names.h

[ -s "$engine/$archive" ] || { echo "$0: no $engine/$archive" >&2; exit 1; }
if [ "$outdir/$archive" -nt "$engine/$archive" ] && [ -s "$outdir/include/$header" ]; then
    exit 0
fi

mkdir -p "$outdir/include"
make_work_dir "$outdir/.prefix.XXXXXX"

"$nm" -g --defined-only "$engine/$archive" |
    awk -v p="$prefix" -v s="$symbol_prefix" '
        NF == 3 && s != "" && index($3, s) == 1 { print $3 " " s p substr($3, length(s) + 1); next }
        NF == 3 { print $3 " " p $3 }' |
    sort -u > "$work/map"
[ -s "$work/map" ] || { echo "$0: $engine/$archive defines no global symbol" >&2; exit 1; }
# A name defined twice would make two symbols one: the map must be a function.
if [ "$(cut -d' ' -f1 "$work/map" | uniq -d | wc -l)" != 0 ]; then
    echo "$0: a symbol of $engine/$archive maps to two names" >&2
    exit 1
fi
"$objcopy" --redefine-syms="$work/map" "$engine/$archive" "$work/$archive"
# Only C names go into the header (the map may hold assembler-made ones).
{
    echo "/* Made by scripts/deps/prefix-engine.sh: the engine's names with ${prefix} in front. */"
    awk -v s="$symbol_prefix" '
        s != "" { if (index($1, s) != 1) next; $1 = substr($1, length(s) + 1); $2 = substr($2, length(s) + 1) }
        $1 ~ /^[A-Za-z_][A-Za-z0-9_]*$/ { print "#define " $1 " " $2 }' "$work/map"
} > "$work/$header"

cp "$engine"/include/*.h "$engine"/include/*.hpp "$work/"
for f in "$work"/*.h "$work"/*.hpp; do mv -f "$f" "$outdir/include/"; done
mv -f "$work/$archive" "$outdir/$archive"
echo "$archive with ${prefix} names ($(wc -l < "$work/map") symbols) in $outdir" >&2
