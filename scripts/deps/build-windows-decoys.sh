#!/usr/bin/env bash
# Builds decoy DLLs for the Windows end-to-end tests: for each DLL name a
# test packs, or a packed DLL imports, a DLL of the same file name that
# exports every name the real one exports and, as soon as it is loaded,
# writes "decoy <its path>" to both output streams and ends the process
# with status 99 (tests/c_modules/decoy.c). A test that puts them where
# Windows looks for a DLL by name (the current folder, PATH) sees any
# program that loads one of its DLLs by name instead of the one it carries.
#
#   scripts/deps/build-windows-decoys.sh OUTDIR i686|x86_64 SOURCE... [-- NAME...]
#
# A SOURCE is a DLL or a folder searched for DLLs (below it, but not in
# OUTDIR). DLLs of one file name (ASCII case aside) make one decoy, with the
# names all of them export. A NAME is a file name to make a decoy of
# without exports when no SOURCE has it. Nothing is done for a decoy that
# is newer than decoy.c and exports the same names as before.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -lt 3 ]; then
    echo "usage: $0 OUTDIR i686|x86_64 SOURCE... [-- NAME...]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
outdir=$(absolute_dir "$1")
arch=$2
check_windows_arch "$arch"
shift 2
sources=() names=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    if [ ! -e "$1" ]; then
        echo "$0: $1 is missing" >&2
        exit 1
    fi
    sources+=("$1")
    shift
done
[ $# -gt 0 ] && shift
names=("$@")
cc=$arch-w64-mingw32-gcc
decoy_source=$root/tests/c_modules/decoy.c

# Every DLL of the SOURCEs, one a line.
list_dlls() {
    local source
    for source in "${sources[@]}"; do
        if [ -d "$source" ]; then
            find "$(cd "$source" && pwd)" -mindepth 1 \( -path "$outdir" -o -name '.*' \) -prune -o \
                -type f -iname '*.dll' -print
        else
            echo "$source"
        fi
    done
}

# The names a DLL exports that a module definition file can bind: C names.
exported_names() {  # DLL
    local dump
    dump=$("$arch-w64-mingw32-objdump" -p "$1")
    awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
         table && !/^\t\[ *[0-9]+\] / { table = 0 }
         table { print $NF }' <<< "$dump" | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' || true
}

# Builds OUTDIR/NAME, exporting each name of the DLLs given as
# decoy_export, unless it is there, newer than decoy.c and made from the
# same module definition (kept as OUTDIR/.NAME.def). A decoy whose name
# differs from NAME only in case is removed.
build_decoy() {  # NAME DLL...
    local def=$work/$1.def dll
    {
        echo "LIBRARY \"$1\""
        echo "EXPORTS"
        for dll in "${@:2}"; do
            exported_names "$dll"
        done | sort -u | awk '$0 != "DllMain" && $0 != "decoy_export" { print "    " $0 " = decoy_export" }'
    } > "$def"
    if [ "$outdir/$1" -nt "$decoy_source" ] && cmp -s "$def" "$outdir/.$1.def"; then
        return 0
    fi
    "$cc" -O2 -s -shared -static-libgcc -o "$work/$1" "$work/decoy.o" "$def"
    find "$outdir" -maxdepth 1 -iname "$1" ! -name "$1" -delete
    find "$outdir" -maxdepth 1 -iname ".$1.def" ! -name ".$1.def" -delete
    mv "$work/$1" "$outdir/$1"
    mv "$def" "$outdir/.$1.def"
}

make_work_dir
"$cc" -O2 -c -o "$work/decoy.o" "$decoy_source"

# The DLLs by file name in lower case: "name<TAB>path" lines, sorted.
mapfile -t dlls < <(list_dlls | while read -r path; do
    name=${path##*/}
    printf '%s\t%s\n' "${name,,}" "$path"
done | sort)
declare -A made
i=0
while [ "$i" -lt "${#dlls[@]}" ]; do
    key=${dlls[i]%%$'\t'*}
    name=${dlls[i]#*$'\t'} name=${name##*/}
    group=()
    while [ "$i" -lt "${#dlls[@]}" ] && [ "${dlls[i]%%$'\t'*}" = "$key" ]; do
        group+=("${dlls[i]#*$'\t'}")
        i=$((i + 1))
    done
    build_decoy "$name" "${group[@]}"
    made[$key]=1
done
for name in "${names[@]}"; do
    [ -n "${made[${name,,}]:-}" ] || build_decoy "$name"
done
