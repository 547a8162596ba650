#!/usr/bin/env bash
# Packs one table of programs with two packers and compares every output
# byte for byte, with what each packer printed and its status: the
# programs, their --list listings, and the messages of refused packs.
#
#   scripts/compare-packers.sh OLD_ZEMBLOR NEW_ZEMBLOR STUB_DIR...
#
# For a change that must keep every output as it was: OLD_ZEMBLOR built
# from the commit before it, NEW_ZEMBLOR after. Each STUB_DIR holds a
# target's runtime-console and runtime-windowed (with .exe for Windows) and
# is named for the target. Needs ImageMagick (an icon), openssl and
# osslsigncode (a signed base). Prints a line a case and "N same, N
# differ"; exits 1 when any differs.
set -uo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 OLD_ZEMBLOR NEW_ZEMBLOR STUB_DIR..." >&2
    exit 2
fi
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/app/util src/tests
printf 'local util = require "app.util"\nprint(util.greet(...))\nreturn 0\n' > main.lua
printf 'local M = {}\nfunction M.greet(n) return "hello " .. tostring(n) end\nreturn M\n' > src/app/util/init.lua
printf 'return { a = 1, b = "two", c = { 3, 4 } }\n' > src/app/data.lua
printf 'error("never packed")\n' > src/tests/skip.lua
printf 'main.lua\nsrc/app/data.lua\n' > list.txt
convert -size 16x16 xc:red app16.png 2>/dev/null && convert app16.png app.ico 2>/dev/null
if [ ! -s app.ico ]; then echo "no ImageMagick: no icon case" >&2; fi
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=zemblor-test >/dev/null 2>&1

same=0; differ=0
# run_case NAME ARGS...: runs both packers with the args (OUT stands for the
# output file), compares status, stdout, stderr and the output file.
run_case() {
    local name=$1; shift
    local side
    for side in old new; do
        local bin=${!side} out=$side/$name.out
        mkdir -p "$side"
        local args=("${@//OUT/$out}")
        "$bin" "${args[@]}" >"$side-$name.stdout" 2>"$side-$name.stderr"
        echo $? >"$side-$name.status"
        if [ -f "$out" ]; then
            "$bin" -q --list "$out" >"$side-$name.list" 2>&1; echo $? >>"$side-$name.list"
            sed -i "s|$side/$name.out|OUT|g" "$side-$name.list"
        fi
    done
    local f ok=1
    [ -e "old/$name.out" ] && mv "old/$name.out" "old-$name.out"
    [ -e "new/$name.out" ] && mv "new/$name.out" "new-$name.out"
    for f in stdout stderr status out list; do
        if [ -e "old-$name.$f" ] || [ -e "new-$name.$f" ]; then
            if [ "$f" = stdout ] || [ "$f" = stderr ]; then
                sed -i "s#\(old\|new\)/$name.out#OUT#g" "old-$name.$f" "new-$name.$f"
            fi
            cmp -s "old-$name.$f" "new-$name.$f" || { ok=0; echo "  $name: $f differs"; }
        fi
    done
    local size=""
    [ -f "new-$name.out" ] && size=$(stat -c %s "new-$name.out")
    if [ $ok = 1 ]; then same=$((same + 1)); printf 'same    %-44s status %s %s\n' "$name" "$(cat new-$name.status)" "${size:+$size bytes}";
    else differ=$((differ + 1)); printf 'DIFFERS %-44s\n' "$name"; fi
}

for dir in "$@"; do
    t=$(basename "$dir")
    for kind in console windowed; do
        stub=$dir/runtime-$kind; [ -f "$stub" ] || stub=$stub.exe
        [ -f "$stub" ] || { echo "no $kind stub in $dir" >&2; continue; }
        run_case "$t-$kind-stripped" -b "$stub" -o OUT main.lua src/app/util/init.lua src/app/data.lua
        run_case "$t-$kind-debug" -g -b "$stub" -o OUT main.lua src/app/util/init.lua
        run_case "$t-$kind-folder-root" -q -b "$stub" -o OUT --root src --exclude 'tests/*' main.lua src
        run_case "$t-$kind-list-file" -b "$stub" -o OUT -f list.txt
        case $stub in *.exe)
            [ -s app.ico ] && run_case "$t-$kind-resources" -q -b "$stub" -o OUT --icon app.ico \
                --product-name "Жук Tool" --product-version=2.1 --file-version 1.2.3.4 \
                --file-description="Жук: a tool" --company-name "Жук Ltd" --copyright "© 2026 Жук Ltd" \
                --execution-level highestAvailable main.lua
            osslsigncode sign -certs cert.pem -key key.pem -in "$stub" -out "signed-$t-$kind.exe" >/dev/null 2>&1 &&
                run_case "$t-$kind-signed-base" -q -b "signed-$t-$kind.exe" -o OUT main.lua src/app/data.lua
            ;;
        esac
    done
done
# Refusals and messages.
first=$1/runtime-console; [ -f "$first" ] || first=$first.exe
run_case missing-base -b no-such-stub -o OUT main.lua
run_case output-is-input -b "$first" -o main.lua main.lua
run_case resources-on-elf -q -b /bin/true -o OUT --icon app.ico main.lua
run_case bad-script -q -b "$first" -o OUT no-such.lua
run_case usage
run_case version -v
run_case unknown-target --target nowhere main.lua
echo "$same same, $differ differ"
[ "$differ" = 0 ]
