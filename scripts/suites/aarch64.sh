#!/usr/bin/env bash
# Runs the end-to-end suite (ctest's e2e in the Linux tree `build`) against
# the arm64 Linux build, its packer and its programs run through qemu-aarch64,
# then checks the arm64 .deb: lintian, and its packer and stubs used from the
# unpacked package.
#
#   scripts/suites/aarch64.sh [TREE [CTEST-OPTION...]]   TREE: build-aarch64
#
# arm64 programs run as if native once qemu-aarch64 (Debian's qemu-user) is
# registered with binfmt_misc for arm64 ELF files, which this script does
# when it is not (this needs root); the arm64 C library and C modules come
# from Debian's arm64 packages through multiarch (scripts/setup.sh all).
# When arm64 programs cannot run the suite fails: the arm64 build is never
# left untested.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$root/${1:-build-aarch64}
# The arm64 ELF header (64-bit, little-endian, an executable or a
# position-independent one, machine 183) with the bits that may vary masked out.
aarch64_magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
aarch64_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Whether an arm64 program runs here: the build's own stub, which says that
# it carries no payload (status 3).
runs_aarch64() {
    local status=0
    "$tree/dist/runtime-console" > /dev/null 2>&1 || status=$?
    [ "$status" = 3 ]
}

for f in dist/zemblor dist/runtime-console dist/runtime-windowed dist/runtime-console-lua5.4 \
    dist/runtime-windowed-lua5.4 engine/luajit; do
    [ -s "$tree/$f" ] || { echo "$0: $tree/$f is missing: build the arm64 tree first" >&2; exit 1; }
done
[ -s "$root/build/dist/zemblor" ] || { echo "$0: build/dist/zemblor is missing: build the Linux tree first" >&2; exit 1; }

if ! runs_aarch64; then
    echo "== registering qemu-aarch64 with binfmt_misc for arm64 programs"
    register_qemu qemu-aarch64 "$aarch64_magic" "$aarch64_mask" arm64 || true
fi
if ! runs_aarch64; then
    echo "$0: cannot run arm64 programs through qemu-aarch64 registered with binfmt_misc" >&2
    echo "    (that needs root, the package qemu-user and libc6:arm64): the arm64 suite cannot run" >&2
    exit 1
fi

start=$(date +%s)
export ZEMBLOR_TARGET=linux ZEMBLOR_DIST=$tree/dist ZEMBLOR_LAUNCHER=
export ZEMBLOR_LINUX_DIST=$root/build/dist
# The oracle: the arm64 engine's own interpreter, with its jit/ modules (luajit -b).
export ZEMBLOR_LUAJIT=$tree/engine/luajit ZEMBLOR_LUAJIT_PATH="$tree/engine/lua/?.lua;;"
# The Windows builds, where they are built: the arm64 packer packs for them.
if [ -s "$root/build-windows/dist/runtime-console.exe" ]; then
    export ZEMBLOR_WINDOWS_I686_DIST=$root/build-windows/dist
fi
if [ -s "$root/build-windows64/dist/runtime-console.exe" ]; then
    export ZEMBLOR_WINDOWS_X86_64_DIST=$root/build-windows64/dist
fi
# The arm64 C modules of the applications packed from their entry script.
bash "$root/scripts/deps/fetch-arm64-c-modules.sh" "$tree/c-modules"
export ZEMBLOR_C_MODULES=$tree/c-modules
ctest --test-dir "$root/build" --output-on-failure -R '^e2e$' -j 1 "${@:2}"

echo "-- the arm64 .deb"
(cd "$tree" && rm -f packages/zemblor_*.deb && cpack -G DEB > packages-deb.log 2>&1) ||
    { cat "$tree/packages-deb.log"; exit 1; }
deb=$(ls "$tree"/packages/zemblor_*_arm64.deb)
echo "$deb: $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Package Version Architecture Depends

failed=0

lint_status=0
lint=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1) || lint_status=$?
grep -v '^running with root privileges' <<< "$lint" || true
[ "$lint_status" = 0 ] || fail "lintian reports errors or warnings"
echo "lintian: $(grep -c '^[EWIP]: ' <<< "$lint" || true) tags, exit status $lint_status"

make_work_dir /tmp/zemblor-arm64-deb-XXXXXX
dpkg-deb -x "$deb" "$work/root"
unpacked=$work/root/usr
stubs=(runtime-console runtime-windowed runtime-console-lua5.4 runtime-windowed-lua5.4)
for f in bin/zemblor "${stubs[@]/#/lib/zemblor/}" share/man/man1/zemblor.1.gz; do
    [ -s "$unpacked/$f" ] || fail "the package has no /usr/$f"
done
[ ! -e "$unpacked/lib/zemblor/windows-i686" ] ||
    fail "the package carries the i686 Windows stubs, which its packer cannot compile for"
# The packer and its own stubs are arm64 programs (ELF machine 183).
for f in bin/zemblor "${stubs[@]/#/lib/zemblor/}"; do
    machine=$(od -An -tx1 -j18 -N2 "$unpacked/$f" 2>/dev/null | tr -d ' ' || true)
    [ "$machine" = b700 ] || fail "/usr/$f is not an arm64 program (machine $machine)"
done

# examples/greeter packed by the unpacked packer (through qemu) behind its
# own stubs, LuaJIT's and Lua 5.4's: the bytes the build tree's packers
# write, x86-64 and arm64, and a program that runs.
cp -R "$root/examples/greeter" "$work/greeter"
cd "$work/greeter"
# What the program writes: as the Linux x86-64 build's programs write it.
"$root/build/dist/zemblor" -q -b "$root/build/dist/runtime-console" -o native-app main.lua lib/greeting.lua
expected=$(./native-app Ada Grace)
grep -q '^Hello, Ada!$' <<< "$expected" || fail "the Linux x86-64 greeter wrote: $expected"
for stub in "${stubs[@]}"; do
    "$unpacked/bin/zemblor" -q -b "$unpacked/lib/zemblor/$stub" -o deb-app main.lua lib/greeting.lua ||
        fail "$stub: the packaged zemblor failed"
    "$root/build/dist/zemblor" -q -b "$unpacked/lib/zemblor/$stub" -o x86-64-app main.lua lib/greeting.lua
    "$tree/dist/zemblor" -q -b "$tree/dist/$stub" -o tree-app main.lua lib/greeting.lua
    cmp -s deb-app x86-64-app || fail "$stub: the packaged zemblor wrote other bytes than Linux x86-64 zemblor"
    cmp -s deb-app tree-app || fail "$stub: the packaged zemblor and stub give other bytes than the build tree's"
    status=0
    out=$(./deb-app Ada Grace 2> err) || status=$?
    [ "$out" = "$expected" ] || fail "$stub: the program wrote: $out"
    [ ! -s err ] || fail "$stub: the program wrote on stderr: $(cat err)"
    [ "$status" = 0 ] || fail "$stub: the program exited with $status"
    rm -f deb-app x86-64-app tree-app err
    [ "$failed" = 1 ] || echo "greeter behind the packaged $stub: packed under qemu, same bytes, runs"
done
# The other targets' stubs in the package: the x86-64 Linux program runs
# natively; the i686 Windows stub is refused, nothing written.
for stub in runtime-console runtime-console-lua5.4; do
    if [ -s "$unpacked/lib/zemblor/linux-x86_64/$stub" ]; then
        "$unpacked/bin/zemblor" -q -b "$unpacked/lib/zemblor/linux-x86_64/$stub" -o x86-64-app \
            main.lua lib/greeting.lua || fail "the packaged zemblor failed behind its x86-64 Linux $stub"
        out=$(./x86-64-app Ada Grace) || fail "the x86-64 program behind $stub failed"
        [ "$out" = "$expected" ] || fail "the x86-64 program behind $stub wrote: $out"
        [ "$failed" = 1 ] || echo "greeter behind the packaged linux-x86_64 $stub: runs natively"
        rm -f x86-64-app
    else
        fail "the package has no /usr/lib/zemblor/linux-x86_64/$stub"
    fi
done
if [ -s "$unpacked/lib/zemblor/windows-x86_64/runtime-console.exe" ]; then
    "$unpacked/bin/zemblor" -q -b "$unpacked/lib/zemblor/windows-x86_64/runtime-console.exe" -o deb-app.exe \
        main.lua lib/greeting.lua || fail "the packaged zemblor failed behind its x86-64 Windows stub"
    "$root/build/dist/zemblor" -q -b "$unpacked/lib/zemblor/windows-x86_64/runtime-console.exe" -o x86-64-app.exe \
        main.lua lib/greeting.lua
    cmp -s deb-app.exe x86-64-app.exe ||
        fail "behind the x86-64 Windows stub the packaged zemblor wrote other bytes than Linux x86-64 zemblor"
    [ "$failed" = 1 ] || echo "greeter.exe behind the packaged windows-x86_64 stub: Linux x86-64 zemblor's bytes"
fi
if [ -s "$root/build-windows/dist/runtime-console.exe" ]; then
    status=0
    err=$("$unpacked/bin/zemblor" -q -b "$root/build-windows/dist/runtime-console.exe" -o app32.exe \
        main.lua 2>&1) || status=$?
    [ "$status" = 1 ] && [ ! -e app32.exe ] && [[ "$err" == *"is a 32-bit program"* ]] ||
        fail "the packaged zemblor behind an i686 stub: status $status, $err"
    [ "$failed" = 1 ] || echo "the packaged zemblor refuses an i686 Windows stub: $err"
fi

echo "arm64 suite: $(( $(date +%s) - start )) s"
[ "$failed" = 0 ] && echo "PASS the arm64 suite and package"
exit $failed
