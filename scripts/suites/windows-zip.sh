#!/usr/bin/env bash
# Tests the Windows zip of a cross build tree:
#   scripts/suites/windows-zip.sh TREE i686|x86_64 [contents]
# makes TREE/packages/zemblor-<version>-win32.zip (or -win64) with cpack,
# unpacks it into an empty folder and checks what it holds: the programs,
# the forwarder lua51.dll (for C modules), every DLL they import beyond
# Windows' own, README.txt and the licence notices. Then, unless "contents"
# is given, under Wine and with the unpacked files only: packs
# examples/greeter behind each stub, ships the program alone in a folder of
# its own and runs it there; the 64-bit zip's zemblor.exe also packs behind
# the 32-bit stubs and the arm64 Linux stubs it carries.
#
# Wine comes from the environment when it is set up there: WINELOADER and
# WINESERVER (default: Debian's loader and server of the architecture) and
# whatever else they need (LD_PRELOAD, WINEDLLOVERRIDES...). With WINEPREFIX
# set, that prefix is used as it is: booted, its server kept up by the caller.
# Without it, a private prefix is made, booted and removed at the end.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "$1" && pwd)
arch=$2
mode=${3:-run}
case $arch in
    i686) winearch=win32 loader=/usr/lib/wine/wine server=/usr/lib/wine/wineserver32 ;;
    x86_64) winearch=win64 loader=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver64 ;;
    *) echo "usage: $0 TREE i686|x86_64 [contents]" >&2; exit 2 ;;
esac

echo "-- the zip of $tree"
(cd "$tree" && rm -f packages/zemblor-*.zip && cpack -G ZIP > packages-zip.log 2>&1) ||
    { cat "$tree/packages-zip.log"; exit 1; }
zip=$(ls "$tree"/packages/zemblor-*.zip)
echo "$zip: $(stat -c %s "$zip") bytes"

work=$(mktemp -d /tmp/zemblor-zip-XXXXXX)
own_prefix=0
cleanup() {
    if [ "$own_prefix" = 1 ]; then "$WINESERVER" -k 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder=$(ls -d "$work"/unpacked/*)
[ "$(ls "$work/unpacked" | wc -l)" = 1 ] && [ -d "$folder" ] || { echo "FAIL the zip has no single top folder"; exit 1; }

failed=0

# What the zip holds.
for f in zemblor.exe runtime-console.exe runtime-windowed.exe lua51.dll README.txt; do
    [ -s "$folder/$f" ] || fail "$f is missing"
done
# The forwarder, not a full engine: a few KB.
[ "$(stat -c %s "$folder/lua51.dll")" -le 16384 ] ||
    fail "lua51.dll is $(stat -c %s "$folder/lua51.dll") bytes: not the forwarder"
# Each licence notice, with a line that only its own text has.
while IFS='|' read -r file line; do
    grep -qF "$line" "$folder/licenses/$file" 2>/dev/null || fail "licenses/$file lacks: $line"
done <<'EOF'
zemblor.txt|Copyright (c) 2012-2026 The zemblor developers
LuaJIT.txt|Copyright (C) 2005-2022 Mike Pall
zlib.txt|Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler
libdeflate.txt|Copyright 2016 Eric Biggers
GCC-runtime.txt|GCC RUNTIME LIBRARY EXCEPTION
mingw-w64-runtime.txt|MinGW-w64 runtime licensing
EOF
# Windows text: CR LF line ends.
for f in "$folder/README.txt" "$folder"/licenses/*.txt; do
    if grep -q $'[^\r]$' "$f" || grep -q '^$' "$f"; then fail "${f#"$folder/"} has LF line ends"; fi
done
# Every DLL that a program or DLL imports is in the folder or comes with Windows.
system_dlls=" KERNEL32.dll msvcrt.dll USER32.dll ADVAPI32.dll SHELL32.dll "
for f in "$folder"/*.exe "$folder"/*.dll; do
    for dll in $("$arch-w64-mingw32-objdump" -p "$f" | awk '/DLL Name:/ { print $3 }'); do
        [[ "$system_dlls" == *" $dll "* ]] || [ -f "$folder/$dll" ] ||
            fail "$(basename "$f") needs $dll, which the zip lacks"
    done
done
# The 64-bit zip carries the 32-bit stubs too, as the 32-bit build made them,
# and the Linux stubs, as the x86-64 and arm64 builds made them.
if [ "$arch" = x86_64 ]; then
    for f in runtime-console.exe runtime-windowed.exe lua51.dll; do
        cmp -s "$folder/windows-i686/$f" "$root/build-windows/dist/$f" ||
            fail "windows-i686/$f is missing or differs from build-windows/dist/$f"
    done
    for f in runtime-console runtime-windowed; do
        cmp -s "$folder/linux-aarch64/$f" "$root/build-aarch64/dist/$f" ||
            fail "linux-aarch64/$f is missing or differs from build-aarch64/dist/$f"
        cmp -s "$folder/linux-x86_64/$f" "$root/build/dist/$f" ||
            fail "linux-x86_64/$f is missing or differs from build/dist/$f"
    done
fi
[ "$failed" = 0 ] && echo "contents: $(cd "$folder" && find . -type f | sort | tr '\n' ' ')"
if [ "$mode" = contents ]; then
    [ "$failed" = 0 ] && echo "PASS the $arch zip's contents (not run)"
    exit $failed
fi

echo "-- under Wine ($arch)"
export WINELOADER=${WINELOADER:-$loader} WINESERVER=${WINESERVER:-$server}
export WINEDEBUG=${WINEDEBUG:--all} WINEARCH=$winearch
unset DISPLAY WINEPATH
if [ -z "${WINEPREFIX:-}" ]; then
    own_prefix=1
    export WINEPREFIX=$work/prefix
    "$WINELOADER" wineboot.exe -i > "$work/wineboot.log" 2>&1 ||
        { echo "FAIL wineboot: $(tail -n 5 "$work/wineboot.log")"; exit 1; }
    timeout 300 "$WINESERVER" -w || true
    "$WINESERVER" -p
    # The first program starts Wine's services; it must have no pipes attached.
    "$WINELOADER" "$folder/zemblor.exe" -v > "$work/first-run.txt" 2>&1 < /dev/null || true
fi

mkdir "$work/greeter"
cp -R "$root/examples/greeter/." "$work/greeter/"
for stub in runtime-console runtime-windowed; do
    status=0
    (cd "$work/greeter" && "$WINELOADER" "$folder/zemblor.exe" -q -b "$folder/$stub.exe" \
        -o greeter.exe main.lua lib/greeting.lua > "$work/pack.out" 2>&1 < /dev/null) || status=$?
    [ "$status" = 0 ] && [ ! -s "$work/pack.out" ] ||
        fail "$stub: zemblor.exe exited with $status: $(cat "$work/pack.out")"
    # Shipped as the README says: the program alone.
    ship=$work/ship-$stub
    mkdir "$ship"
    mv "$work/greeter/greeter.exe" "$ship/"
    status=0
    (cd "$ship" && "$WINELOADER" ./greeter.exe Ada Grace > "$work/out" 2> "$work/err" < /dev/null) || status=$?
    # print() writes text mode: every line ends with CR LF.
    expected=$(cd "$root/examples/greeter" && luajit main.lua Ada Grace | sed 's/$/\r/'; echo x)
    grep -q '^Hello, Ada!' <<< "$expected" || fail "luajit ran the example as: $expected"
    [ "$(cat "$work/out"; echo x)" = "$expected" ] || fail "$stub: greeter.exe wrote: $(cat -A "$work/out")"
    [ ! -s "$work/err" ] || fail "$stub: greeter.exe wrote on stderr: $(cat "$work/err")"
    [ "$status" = 0 ] || fail "$stub: greeter.exe exited with $status"
    [ "$failed" = 1 ] || echo "greeter.exe behind $stub.exe: output and exit status as expected"
done
# The zip's zemblor.exe packs for the other Windows architecture too: the
# program it writes behind the 32-bit stub is the Linux packer's, whose
# programs behind that stub run in the 32-bit suite.
if [ "$arch" = x86_64 ]; then
    status=0
    (cd "$work/greeter" && "$WINELOADER" "$folder/zemblor.exe" -q -b "$folder/windows-i686/runtime-console.exe" \
        -o greeter32.exe main.lua lib/greeting.lua > "$work/pack.out" 2>&1 < /dev/null) || status=$?
    [ "$status" = 0 ] || fail "zemblor.exe behind windows-i686\\runtime-console.exe exited with $status: $(cat "$work/pack.out")"
    (cd "$work/greeter" && "$root/build/dist/zemblor" -q -b "$folder/windows-i686/runtime-console.exe" \
        -o linux32.exe main.lua lib/greeting.lua)
    cmp -s "$work/greeter/greeter32.exe" "$work/greeter/linux32.exe" ||
        fail "zemblor.exe and the Linux zemblor packed other bytes behind windows-i686\\runtime-console.exe"
    [ "$failed" = 1 ] || echo "greeter.exe behind windows-i686\\runtime-console.exe: the Linux packer's bytes"
    # And for Linux on arm64: the Linux packer's bytes, whose programs behind
    # that stub run in the arm64 suite.
    status=0
    (cd "$work/greeter" && "$WINELOADER" "$folder/zemblor.exe" -q -b "$folder/linux-aarch64/runtime-console" \
        -o greeter-arm64 main.lua lib/greeting.lua > "$work/pack.out" 2>&1 < /dev/null) || status=$?
    [ "$status" = 0 ] || fail "zemblor.exe behind linux-aarch64\\runtime-console exited with $status: $(cat "$work/pack.out")"
    (cd "$work/greeter" && "$root/build/dist/zemblor" -q -b "$folder/linux-aarch64/runtime-console" \
        -o linux-arm64 main.lua lib/greeting.lua)
    cmp -s "$work/greeter/greeter-arm64" "$work/greeter/linux-arm64" ||
        fail "zemblor.exe and the Linux zemblor packed other bytes behind linux-aarch64/runtime-console"
    [ "$failed" = 1 ] || echo "greeter behind linux-aarch64/runtime-console: the Linux packer's bytes"
    # And for Linux on x86-64, whose program then runs here.
    status=0
    (cd "$work/greeter" && "$WINELOADER" "$folder/zemblor.exe" -q --target linux-x86_64 \
        -o greeter-x86_64 main.lua lib/greeting.lua > "$work/pack.out" 2>&1 < /dev/null) || status=$?
    [ "$status" = 0 ] || fail "zemblor.exe --target linux-x86_64 exited with $status: $(cat "$work/pack.out")"
    (cd "$work/greeter" && "$root/build/dist/zemblor" -q -b "$folder/linux-x86_64/runtime-console" \
        -o linux-x86_64 main.lua lib/greeting.lua)
    cmp -s "$work/greeter/greeter-x86_64" "$work/greeter/linux-x86_64" ||
        fail "zemblor.exe and the Linux zemblor packed other bytes behind linux-x86_64/runtime-console"
    chmod +x "$work/greeter/greeter-x86_64"
    [ "$("$work/greeter/greeter-x86_64" Ada Grace; echo x)" = "$(cd "$root/examples/greeter" && luajit main.lua Ada Grace; echo x)" ] ||
        fail "the program zemblor.exe packed for linux-x86_64 did not greet"
    [ "$failed" = 1 ] || echo "greeter for --target linux-x86_64: the Linux packer's bytes, and it runs"
fi
# Targets named instead of stub paths, from the folder of the scripts:
# zemblor.exe finds the stubs of its own folder, packs the bytes that -b and
# the stub's full path pack, and the programs of this architecture run; the
# 32-bit zemblor.exe refuses the 64-bit target. --list-targets shows what
# the zip holds, its paths as Wine gives them (drive Z: is the Linux root).
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
here=$(winpath "$folder")
above=$(winpath "$(dirname "$folder")")
zemblor_once() {  # ARGS...
    (cd "$work/greeter" && "$WINELOADER" "$folder/zemblor.exe" "$@" > "$work/pack.out" 2>&1 < /dev/null)
}
# zemblor.exe says why whenever it fails: a failure with no word at all is
# taken for Wine's, which could not start it (seen once, in a full run of
# the 64-bit suite). Such a run is made once more, noted with its status; a
# fault of zemblor.exe's shows again.
zemblor_exe() {  # ARGS...: in the greeter folder; output in $work/pack.out and pack.txt
    local status=0
    zemblor_once "$@" || status=$?
    if [ "$status" != 0 ] && [ ! -s "$work/pack.out" ]; then
        echo "   (zemblor.exe $*: status $status and no word: Wine could not start it; running it again)"
        status=0
        zemblor_once "$@" || status=$?
    fi
    tr -d '\r' < "$work/pack.out" > "$work/pack.txt"
    return $status
}
if [ "$arch" = x86_64 ]; then
    packed_targets="windows-x86_64:$here windows-i686:$here\\windows-i686"
else
    packed_targets="windows-i686:$here"
fi
for entry in $packed_targets; do
    target=${entry%%:*} stubs=${entry#*:}
    for stub in runtime-console runtime-windowed; do
        options=(--target "$target")
        [ "$stub" = runtime-windowed ] && options+=(--windowed)
        rm -f "$work/greeter/by-target.exe" "$work/greeter/by-path.exe"
        status=0
        zemblor_exe -q "${options[@]}" -o by-target.exe main.lua lib/greeting.lua &&
            zemblor_exe -q -b "$stubs\\$stub.exe" -o by-path.exe main.lua lib/greeting.lua || status=$?
        [ "$status" = 0 ] || { fail "${options[*]}: status $status: $(cat "$work/pack.txt")"; continue; }
        cmp -s "$work/greeter/by-target.exe" "$work/greeter/by-path.exe" ||
            fail "${options[*]} packed other bytes than -b $stubs\\$stub.exe"
        if [ "$target" = "windows-$arch" ]; then
            (cd "$work/greeter" && "$WINELOADER" ./by-target.exe Ada Grace > "$work/out" 2> "$work/err" < /dev/null) ||
                fail "${options[*]}: the program exited with $?"
            [ "$(cat "$work/out"; echo x)" = "$expected" ] ||
                fail "${options[*]}: the program wrote: $(cat -A "$work/out")"
        fi
        [ "$failed" = 1 ] || echo "zemblor.exe ${options[*]}: the bytes of -b $stubs\\$stub.exe$(
            [ "$target" = "windows-$arch" ] && echo ', and the program runs')"
    done
done
if [ "$arch" = i686 ]; then
    rm -f "$work/greeter/app64.exe"
    status=0
    zemblor_exe -q --target windows-x86_64 -o app64.exe main.lua || status=$?
    refusal="Target windows-x86_64 is for 64-bit programs: this zemblor compiles for 32-bit programs only; zemblor --list-targets shows the targets it packs for"
    [ "$status" = 1 ] && [ "$(cat "$work/pack.txt")" = "$refusal" ] && [ ! -e "$work/greeter/app64.exe" ] ||
        fail "--target windows-x86_64: status $status, no refusal: $(cat "$work/pack.txt")"
    [ "$failed" = 1 ] || echo "zemblor.exe --target windows-x86_64: refused ($refusal)"
fi
# What --list-targets shows: a target and its state, then its two stubs,
# then its two Lua 5.4 stubs where the zip has them.
target_lines() {  # NAME STATE CONSOLE WINDOWED
    printf '%s: %s\n  console   %s\n  windowed  %s\n' "$@"
}
lua54_lines() {  # FOLDER EXTENSION: the folder's runtime-{console,windowed}-lua5.4
    printf '  lua5.4 console   %s\n  lua5.4 windowed  %s\n' "$1\\runtime-console-lua5.4$2" \
        "$1\\runtime-windowed-lua5.4$2"
}
absent() {  # TARGET: where a target's stubs were looked for
    echo "not found in $above\\lib\\zemblor\\$1\\ or $here\\$1\\"
}
not_for_32bit="not for this zemblor: it compiles for 32-bit programs only"
{
    echo "Targets (--target NAME; --windowed for the windowed stub):"
    if [ "$arch" = x86_64 ]; then
        target_lines linux-x86_64 ready "$here\\linux-x86_64\\runtime-console" \
            "$here\\linux-x86_64\\runtime-windowed"
        lua54_lines "$here\\linux-x86_64" ""
        target_lines windows-i686 ready "$here\\windows-i686\\runtime-console.exe" \
            "$here\\windows-i686\\runtime-windowed.exe"
        lua54_lines "$here\\windows-i686" .exe
        target_lines "windows-x86_64 (this system)" ready "$here\\runtime-console.exe" "$here\\runtime-windowed.exe"
        lua54_lines "$here" .exe
        target_lines linux-aarch64 ready "$here\\linux-aarch64\\runtime-console" \
            "$here\\linux-aarch64\\runtime-windowed"
        lua54_lines "$here\\linux-aarch64" ""
    else
        target_lines linux-x86_64 "$not_for_32bit" "$(absent linux-x86_64)" "$(absent linux-x86_64)"
        target_lines "windows-i686 (this system)" ready "$here\\runtime-console.exe" "$here\\runtime-windowed.exe"
        lua54_lines "$here" .exe
        target_lines windows-x86_64 "$not_for_32bit" "$(absent windows-x86_64)" "$(absent windows-x86_64)"
        target_lines linux-aarch64 "$not_for_32bit" "$(absent linux-aarch64)" "$(absent linux-aarch64)"
    fi
} > "$work/targets.expected"
status=0
zemblor_exe --list-targets || status=$?
echo "zemblor.exe --list-targets of the $arch zip (status $status):"
cat "$work/pack.txt"
[ "$status" = 0 ] && cmp -s "$work/pack.txt" "$work/targets.expected" ||
    { fail "zemblor.exe --list-targets: status $status, other lines than expected:";
      diff "$work/targets.expected" "$work/pack.txt" || true; }

[ "$failed" = 0 ] && echo "PASS the $arch zip"
exit $failed
