#!/usr/bin/env bash
# Packs one table of programs with two packers and compares every output
# byte for byte, with what each packer printed and its status: the
# programs, their --list listings, and the messages of refused packs and
# refused listings.
#
#   scripts/compare-packers.sh OLD_ZEMBLOR NEW_ZEMBLOR STUB_DIR...
#
# For a change that must keep every output as it was: OLD_ZEMBLOR built
# from the commit before it, NEW_ZEMBLOR after. Each STUB_DIR holds a
# target's runtime-console and runtime-windowed (with .exe for Windows) and
# is named for the target: linux-x86_64, linux-aarch64, windows-i686,
# windows-x86_64. For each target it packs scripts stripped and with -g,
# folders with --root and --exclude, lists (-f, -i), C modules of the target,
# a real program from its main script (--follow /usr/bin/luacheck, package
# lua-check), and for Windows resources, a signed base, DLLs of each route,
# chains of DLLs and a cycle; then the
# refusals, which need no target.
#
# C modules: Debian's for Linux (lua-socket and lua-sec installed, for arm64
# through multiarch: scripts/setup.sh all); for Windows the DLLs of
# scripts/deps/build-windows-c-modules.sh, from the folders named by
# WINDOWS_I686_C_MODULES and WINDOWS_X86_64_C_MODULES (scripts/suites/
# windows.sh builds them into build-windows/c-modules and
# build-windows64/c-modules); a target without them is said and skipped.
#
# Needs ImageMagick (an icon), openssl and osslsigncode (a signed base).
# Prints a line a case and "N same, N differ"; exits 1 when any differs.
# With KEEP=1 the scratch folder, every output in it, is kept and named.
set -uo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 OLD_ZEMBLOR NEW_ZEMBLOR STUB_DIR..." >&2
    exit 2
fi
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
stub_dirs=()
for dir in "$@"; do stub_dirs+=("$(realpath "$dir")"); done
work=$(mktemp -d); trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/app/util src/tests empty
printf 'local util = require "app.util"\nprint(util.greet(...))\nreturn 0\n' > main.lua
printf 'local M = {}\nfunction M.greet(n) return "hello " .. tostring(n) end\nreturn M\n' > src/app/util/init.lua
printf 'return { a = 1, b = "two", c = { 3, 4 } }\n' > src/app/data.lua
printf 'error("never packed")\n' > src/tests/skip.lua
printf 'main.lua\nsrc/app/data.lua\n' > list.txt
# A script whose requires --follow finds along --path and --cpath, or notes.
printf 'local ok, lfs = pcall(require, "lfs")\nlocal data = require "app.data"\nlocal core = require("socket.core")\nreturn require("app.plugins." .. (...))\n' > needs.lua
printf 'local x = = 1\n' > bad.lua
printf 'not a library\n' > notes.so
cp /bin/true program.so
printf 'return "script lfs"\n' > lfs.lua
convert -size 16x16 xc:red app16.png 2>/dev/null && convert app16.png app.ico 2>/dev/null
if [ ! -s app.ico ]; then echo "no ImageMagick: no icon case" >&2; fi
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=zemblor-test >/dev/null 2>&1

# The folder of TARGET's C modules, or nothing when there is none.
c_modules_dir() {  # TARGET
    case $1 in
        linux-x86_64) echo /usr/lib/x86_64-linux-gnu/lua/5.1 ;;
        linux-aarch64) echo /usr/lib/aarch64-linux-gnu/lua/5.1 ;;
        windows-i686) echo "${WINDOWS_I686_C_MODULES:-}" ;;
        windows-x86_64) echo "${WINDOWS_X86_64_C_MODULES:-}" ;;
    esac
}

# The C modules packed for TARGET, below its folder: luasocket's cores and
# luasec's all-in-one ssl.so on Linux, the tests' DLLs on Windows (a plain
# module, an all-in-one library, modules in subfolders).
c_modules_of() {  # TARGET
    case $1 in
        linux-*) echo socket/core.so mime/core.so ssl.so ;;
        windows-*) echo lfs.dll allinone.dll callback.dll term/core.dll system/core.dll ;;
    esac
}

# A C module of another machine than TARGET's, which the packer refuses;
# nothing when there is none at hand.
foreign_c_module() {  # TARGET
    local dir file
    case $1 in
        linux-x86_64) dir=$(c_modules_dir linux-aarch64) file=ssl.so ;;
        linux-aarch64) dir=$(c_modules_dir linux-x86_64) file=ssl.so ;;
        windows-i686) dir=$(c_modules_dir windows-x86_64) file=lfs.dll ;;
        windows-x86_64) dir=$(c_modules_dir windows-i686) file=lfs.dll ;;
    esac
    if [ -n "$dir" ] && [ -f "$dir/$file" ]; then echo "$dir/$file"; fi
}

same=0; differ=0
# run_case NAME ARGS...: runs both packers with the args (OUT stands for the
# output file) and list.txt on the standard input (for -i), compares
# status, stdout, stderr and the output file.
run_case() {
    local name=$1; shift
    local side
    for side in old new; do
        local bin=${!side} out=$side/$name.out
        mkdir -p "$side"
        local args=("${@//OUT/$out}")
        "$bin" "${args[@]}" <list.txt >"$side-$name.stdout" 2>"$side-$name.stderr"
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

for dir in "${stub_dirs[@]}"; do
    t=$(basename "$dir")
    for kind in console windowed; do
        stub=$dir/runtime-$kind; [ -f "$stub" ] || stub=$stub.exe
        [ -f "$stub" ] || { echo "no $kind stub in $dir" >&2; continue; }
        run_case "$t-$kind-stripped" -b "$stub" -o OUT main.lua src/app/util/init.lua src/app/data.lua
        run_case "$t-$kind-debug" -g -b "$stub" -o OUT main.lua src/app/util/init.lua
        run_case "$t-$kind-folder-root" -q -b "$stub" -o OUT --root src --exclude 'tests/*' main.lua src
        run_case "$t-$kind-list-file" -b "$stub" -o OUT -f list.txt
        run_case "$t-$kind-list-stdin" -q -b "$stub" -o OUT -i
        run_case "$t-$kind-follow-path" -b "$stub" -o OUT --follow --path 'src/?.lua;src/?/init.lua' main.lua
        run_case "$t-$kind-follow-luacheck" -b "$stub" -o OUT --follow /usr/bin/luacheck
        case $stub in *.exe)
            [ -s app.ico ] && run_case "$t-$kind-resources" -q -b "$stub" -o OUT --icon app.ico \
                --product-name "Жук Tool" --product-version=2.1 --file-version 1.2.3.4 \
                --file-description="Жук: a tool" --company-name "Жук Ltd" --copyright "© 2026 Жук Ltd" \
                --execution-level highestAvailable main.lua
            osslsigncode sign -certs cert.pem -key key.pem -in "$stub" -out "signed-$t-$kind.exe" >/dev/null 2>&1 &&
                run_case "$t-$kind-signed-base" -q -b "signed-$t-$kind.exe" -o OUT main.lua src/app/data.lua
            ;;
        esac
        # The target's C modules: named, found in a folder, found by --follow.
        cdir=$(c_modules_dir "$t")
        if [ -z "$cdir" ] || [ ! -d "$cdir" ]; then
            echo "no C modules for $t: no C module case" >&2
            continue
        fi
        read -ra modules <<< "$(c_modules_of "$t")"
        run_case "$t-$kind-c-modules" -b "$stub" -o OUT --root "$cdir" main.lua "${modules[@]/#/$cdir/}" src/app/data.lua
        run_case "$t-$kind-c-modules-g" -q -g -b "$stub" -o OUT --root "$cdir" main.lua "${modules[@]/#/$cdir/}"
        run_case "$t-$kind-c-module-folder" -q -b "$stub" -o OUT --root "$cdir" main.lua "$(dirname "$cdir/${modules[0]}")"
        case $t in
            linux-*) ext=so ;;
            *) ext=dll ;;
        esac
        run_case "$t-$kind-follow-cpath" -b "$stub" -o OUT --follow --path 'src/?.lua;src/?/init.lua' \
            --cpath "$cdir/?.$ext" needs.lua
        # Windows: DLLs of each route (--list names it), DLL chains, which
        # need the forwarder lua51.dll beside the stub, and a cycle of DLLs.
        case $t in windows-*)
            run_case "$t-$kind-dll-routes" -q -b "$stub" -o OUT --root "$cdir" main.lua "$cdir/lfs.dll" \
                "$cdir/selflookup.dll" "$cdir/threadvars.dll" "$cdir/throwing.dll" "$cdir/detach.dll"
            run_case "$t-$kind-dll-chain" -q -b "$stub" -o OUT --root "$cdir" main.lua "$cdir/chain"
            run_case "$t-$kind-dll-chain-tls" -q -b "$stub" -o OUT --root "$cdir" main.lua "$cdir/tlsnet.dll" \
                "$cdir/libssl-3.dll" "$cdir/libcrypto-3.dll" "$cdir/zstream.dll" "$cdir/zlib1.dll"
            run_case "$t-$kind-dll-cycle" -q -b "$stub" -o OUT --root "$cdir" main.lua "$cdir/cycle"
            ;;
        esac
        foreign=$(foreign_c_module "$t")
        [ -n "$foreign" ] && run_case "$t-$kind-foreign-c-module" -b "$stub" -o OUT main.lua "$foreign"
    done
done
# Refusals and messages.
first=${stub_dirs[0]}/runtime-console; [ -f "$first" ] || first=$first.exe
x86_64_modules=$(c_modules_dir linux-x86_64)
run_case missing-base -b no-such-stub -o OUT main.lua
run_case output-is-input -b "$first" -o main.lua main.lua
run_case resources-on-elf -q -b /bin/true -o OUT --icon app.ico main.lua
run_case bad-script -q -b "$first" -o OUT no-such.lua
run_case usage
run_case version -v
run_case unknown-target --target nowhere main.lua
run_case windowed-with-base -b "$first" --windowed -o OUT main.lua
run_case empty-root -b "$first" -o OUT --root= main.lua
run_case bad-pattern -b "$first" -o OUT --exclude '[a' main.lua src
run_case folder-without-lua -b "$first" -o OUT main.lua empty
run_case folder-all-excluded -b "$first" -o OUT --exclude '*' main.lua src
run_case c-module-not-a-library -b "$first" -o OUT main.lua notes.so
run_case c-module-a-program -b "$first" -o OUT main.lua program.so
run_case c-module-as-main -b "$first" -o OUT "$x86_64_modules/cjson.so" main.lua
run_case c-module-and-script -b "$first" -o OUT --root "$x86_64_modules" main.lua lfs.lua "$x86_64_modules/lfs.so"
run_case follow-template-without-mark -b "$first" -o OUT --follow --path 'src/app.lua' main.lua
run_case path-without-follow -b "$first" -o OUT --path 'src/?.lua' main.lua
run_case cpath-without-follow -b "$first" -o OUT --cpath '?.so' main.lua
run_case follow-bad-main -b "$first" -o OUT --follow bad.lua
# Listings refused: files that are no program, a program cut short, a chunk
# damaged. The damaged programs are made once, by the old packer.
"$old" -q -b "$first" -o reference main.lua src/app/data.lua
head -c -7 reference > truncated
cp reference damaged
chunk=$("$old" -q --list reference | awk '$1 == "0" { print $2 }')
printf 'XXXXXXXX' | dd of=damaged bs=1 seek=$((chunk + 4)) conv=notrunc 2>/dev/null
run_case list-a-script -q --list main.lua
run_case list-missing -q --list no-such-program
run_case list-truncated -q --list truncated
run_case list-damaged-chunk -q --list damaged
run_case list-with-banner --list reference
echo "$same same, $differ differ"
[ -z "${KEEP:-}" ] || echo "outputs kept in $work"
[ "$differ" = 0 ]
