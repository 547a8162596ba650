#!/usr/bin/env bash
# Tests the Debian package of a Linux build tree:
#   scripts/suites/deb.sh [TREE]        (TREE defaults to build)
# makes TREE/packages/zemblor_<version>_<arch>.deb with cpack, checks it with
# lintian (no error, no warning), installs it with apt into a fresh Debian 12
# (a debootstrap minbase system, its dependencies from the mirror of this
# machine's apt configuration), and there, with the installed files only,
# packs and runs examples/greeter behind both stubs, packs it behind the
# installed Windows stubs of both architectures and the arm64 Linux stubs and
# compares those programs with the build tree's, names each target with
# --target (the bytes of -b and the stub's path), compares --list-targets,
# and reads `man zemblor`. Needs the Windows trees (build-windows,
# build-windows64) and the arm64 tree (build-aarch64) built before TREE's
# package is made.
# The debootstrap result is kept as TREE/packages/bookworm-minbase.tar.
# Needs root, debootstrap, lintian, dpkg-dev and man-db.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"
. "$(dirname "$0")/../lib/apt-sources.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "${1:-$root/build}" && pwd)

echo "-- the package"
(cd "$tree" && rm -f packages/zemblor_*.deb && cpack -G DEB > packages-deb.log 2>&1) || { cat "$tree/packages-deb.log"; exit 1; }
deb=$(ls "$tree"/packages/zemblor_*.deb)
echo "$deb: $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Version Depends Installed-Size

failed=0

# The changelog's newest entry names the package's version.
changelog_version=$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "packaging/debian/changelog is at $changelog_version, the package at $(dpkg-deb -f "$deb" Version)"

echo "-- lintian"
lint_status=0
lint=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1) || lint_status=$?
grep -v '^running with root privileges' <<< "$lint" || true
[ "$lint_status" = 0 ] || fail "lintian reports errors or warnings"
echo "lintian: $(grep -c '^[EWIP]: ' <<< "$lint" || true) tags, exit status $lint_status"

# The mirror of bookworm in this machine's apt sources (one-line or deb822
# alike), as scripts/suites/fresh-debian.sh takes it.
mirror=$(apt_mirror bookworm)
[ -n "$mirror" ] || { echo "no apt source for bookworm on this machine"; exit 1; }

echo "-- a fresh Debian 12 from $mirror"
start=$(date +%s%N)
system=$(mktemp -d /tmp/zemblor-debian-XXXXXX)
mounted=()
cleanup() {
    local m
    for m in "${mounted[@]}"; do umount -l "$m" || true; done
    rm -rf --one-file-system "$system"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cache=$tree/packages/bookworm-minbase.tar
if [ -s "$cache" ]; then
    tar -C "$system" --numeric-owner -xpf "$cache"
else
    debootstrap --variant=minbase bookworm "$system" "$mirror" > "$tree/packages/debootstrap.log" 2>&1 ||
        { tail -n 20 "$tree/packages/debootstrap.log"; exit 1; }
    tar -C "$system" --numeric-owner -cf "$cache.tmp" . && mv "$cache.tmp" "$cache"
fi
for m in proc sys dev; do
    case $m in
        proc) mount -t proc proc "$system/proc" ;;
        sys) mount -t sysfs sysfs "$system/sys" ;;
        dev) mount --bind /dev "$system/dev" ;;
    esac
    mounted=("$system/$m" "${mounted[@]}")
done
cp /etc/resolv.conf "$system/etc/resolv.conf"
cp "$deb" "$system/tmp/"
in_system() { chroot "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
in_system apt-get update -q > "$tree/packages/chroot-apt.log" 2>&1 &&
    in_system env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "/tmp/$(basename "$deb")" man-db >> "$tree/packages/chroot-apt.log" 2>&1 ||
    { tail -n 20 "$tree/packages/chroot-apt.log"; exit 1; }
echo "installed with apt: zemblor and $(in_system dpkg-query -W -f='${Depends}' zemblor)"

# examples/greeter packed behind each stub by the installed packer, and run.
mkdir -p "$system/root/greeter"
cp -R "$root/examples/greeter/." "$system/root/greeter/"
host_report=$(cd "$root/examples/greeter" &&
    "$tree/dist/zemblor" -b "$tree/dist/runtime-console" -o "$system/tmp/host-greeter" main.lua lib/greeting.lua)
# What the same program packed by the build tree's own programs writes.
expected=$("$system/tmp/host-greeter" Ada Grace; echo x)
grep -q '^Hello, Ada!$' <<< "$expected" || fail "the build tree's greeter wrote: $expected"
for stub in runtime-console runtime-windowed; do
    report=$(in_system sh -c "cd /root/greeter && zemblor -b /usr/lib/zemblor/$stub -o greeter main.lua lib/greeting.lua") ||
        fail "$stub: the installed zemblor failed"
    [ "$report" = "$host_report" ] || fail "$stub: the installed zemblor reported: $report"
    status=0
    in_system sh -c 'cd / && /root/greeter/greeter Ada Grace' > "$system/tmp/out" 2> "$system/tmp/err" || status=$?
    [ "$(cat "$system/tmp/out"; echo x)" = "$expected" ] || fail "$stub: greeter wrote: $(cat "$system/tmp/out")"
    [ ! -s "$system/tmp/err" ] || fail "$stub: greeter wrote on stderr: $(cat "$system/tmp/err")"
    [ "$status" = 0 ] || fail "$stub: greeter exited with $status"
    [ "$failed" = 1 ] || echo "greeter behind /usr/lib/zemblor/$stub: output and exit status as expected"
done

# Windows programs packed on Linux: the installed packer behind the installed
# Windows stubs writes the bytes the build tree's packer writes behind the
# Windows trees' stubs (those programs run under Wine in
# scripts/suites/windows.sh; there is no Wine in this system).
for arch in i686 x86_64; do
    case $arch in
        i686) dist=$root/build-windows/dist ;;
        x86_64) dist=$root/build-windows64/dist ;;
    esac
    installed=/usr/lib/zemblor/windows-$arch
    for f in runtime-console.exe runtime-windowed.exe lua51.dll; do
        cmp -s "$dist/$f" "$system$installed/$f" || fail "$installed/$f differs from $dist/$f"
    done
    for stub in runtime-console runtime-windowed; do
        (cd "$root/examples/greeter" && "$tree/dist/zemblor" -q -b "$dist/$stub.exe" \
            -o "$system/tmp/host-greeter.exe" main.lua lib/greeting.lua) ||
            fail "the build tree's zemblor failed behind $dist/$stub.exe"
        in_system sh -c "cd /root/greeter && zemblor -q -b $installed/$stub.exe -o greeter.exe main.lua lib/greeting.lua" ||
            fail "$arch $stub: the installed zemblor failed"
        cmp -s "$system/tmp/host-greeter.exe" "$system/root/greeter/greeter.exe" ||
            fail "$arch $stub: the installed zemblor wrote other bytes than the build tree's"
    done
    [ "$failed" = 1 ] || echo "greeter.exe behind $installed: the bytes of the build tree's programs"
done

# Linux on arm64: the installed arm64 stubs are the arm64 tree's, and the
# installed packer writes behind them the bytes the build tree's writes
# (those programs run through qemu-aarch64 in scripts/suites/aarch64.sh).
installed=/usr/lib/zemblor/linux-aarch64
for stub in runtime-console runtime-windowed runtime-console-lua5.4 runtime-windowed-lua5.4; do
    cmp -s "$root/build-aarch64/dist/$stub" "$system$installed/$stub" ||
        fail "$installed/$stub differs from build-aarch64/dist/$stub"
    (cd "$root/examples/greeter" && "$tree/dist/zemblor" -q -b "$root/build-aarch64/dist/$stub" \
        -o "$system/tmp/host-greeter-arm64" main.lua lib/greeting.lua) ||
        fail "the build tree's zemblor failed behind build-aarch64/dist/$stub"
    in_system sh -c "cd /root/greeter && zemblor -q -b $installed/$stub -o greeter-arm64 main.lua lib/greeting.lua" ||
        fail "arm64 $stub: the installed zemblor failed"
    cmp -s "$system/tmp/host-greeter-arm64" "$system/root/greeter/greeter-arm64" ||
        fail "arm64 $stub: the installed zemblor wrote other bytes than the build tree's"
done
[ "$failed" = 1 ] || echo "greeter behind $installed: the bytes of the build tree's programs"
# Targets named instead of stub paths: the installed packer finds the stubs
# in /usr/lib/zemblor and its folders, --target packs the bytes that -b and
# the stub's path pack, and --list-targets shows them.
for target in linux-x86_64 windows-i686 windows-x86_64 linux-aarch64; do
    case $target in
        linux-x86_64) stubs=/usr/lib/zemblor ext= ;;
        linux-*) stubs=/usr/lib/zemblor/$target ext= ;;
        *) stubs=/usr/lib/zemblor/$target ext=.exe ;;
    esac
    for stub in runtime-console runtime-windowed; do
        [ -f "$system$stubs/$stub$ext" ] || continue
        options="--target $target"
        [ "$stub" = runtime-windowed ] && options="$options --windowed"
        in_system sh -c "cd /root/greeter && zemblor -q $options -o by-target main.lua lib/greeting.lua &&
                         zemblor -q -b $stubs/$stub$ext -o by-path main.lua lib/greeting.lua" ||
            fail "zemblor $options failed"
        cmp -s "$system/root/greeter/by-target" "$system/root/greeter/by-path" ||
            fail "zemblor $options packed other bytes than -b $stubs/$stub$ext"
        [ "$failed" = 1 ] || echo "zemblor $options: the bytes of -b $stubs/$stub$ext"
    done
done
status=0
in_system sh -c 'cd /root/greeter && zemblor --target linux-x86_64 -o greeter main.lua lib/greeting.lua > /dev/null &&
                 cd / && /root/greeter/greeter Ada Grace' > "$system/tmp/out" 2>&1 || status=$?
[ "$status" = 0 ] && [ "$(cat "$system/tmp/out"; echo x)" = "$expected" ] ||
    fail "zemblor --target linux-x86_64: the program exited with $status and wrote: $(cat "$system/tmp/out")"
status=0
in_system sh -c 'cd /root/greeter && zemblor --engine lua5.4 --target linux-x86_64 -o greeter54 main.lua lib/greeting.lua > /dev/null &&
                 cd / && /root/greeter/greeter54 Ada Grace' > "$system/tmp/out" 2>&1 || status=$?
[ "$status" = 0 ] && [ "$(cat "$system/tmp/out"; echo x)" = "$expected" ] ||
    fail "zemblor --engine lua5.4 --target linux-x86_64: the program exited with $status and wrote: $(cat "$system/tmp/out")"
list=$(in_system zemblor --list-targets | tr -d '\r') || fail "zemblor --list-targets failed"
echo "zemblor --list-targets of the installed package:"
echo "$list"
[ "$list" = "Targets (--target NAME; --windowed for the windowed stub):
linux-x86_64 (this system): ready
  console   /usr/lib/zemblor/runtime-console
  windowed  /usr/lib/zemblor/runtime-windowed
  lua5.4 console   /usr/lib/zemblor/runtime-console-lua5.4
  lua5.4 windowed  /usr/lib/zemblor/runtime-windowed-lua5.4
windows-i686: ready
  console   /usr/lib/zemblor/windows-i686/runtime-console.exe
  windowed  /usr/lib/zemblor/windows-i686/runtime-windowed.exe
  lua5.4 console   /usr/lib/zemblor/windows-i686/runtime-console-lua5.4.exe
  lua5.4 windowed  /usr/lib/zemblor/windows-i686/runtime-windowed-lua5.4.exe
windows-x86_64: ready
  console   /usr/lib/zemblor/windows-x86_64/runtime-console.exe
  windowed  /usr/lib/zemblor/windows-x86_64/runtime-windowed.exe
  lua5.4 console   /usr/lib/zemblor/windows-x86_64/runtime-console-lua5.4.exe
  lua5.4 windowed  /usr/lib/zemblor/windows-x86_64/runtime-windowed-lua5.4.exe
linux-aarch64: ready
  console   /usr/lib/zemblor/linux-aarch64/runtime-console
  windowed  /usr/lib/zemblor/linux-aarch64/runtime-windowed
  lua5.4 console   /usr/lib/zemblor/linux-aarch64/runtime-console-lua5.4
  lua5.4 windowed  /usr/lib/zemblor/linux-aarch64/runtime-windowed-lua5.4" ] || fail "zemblor --list-targets shows other lines than the package's files"

# The installed manual page reads as its source does.
page=$(in_system env MANWIDTH=80 man -P cat zemblor 2>&1) || fail "man zemblor failed: $page"
source_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -P cat -l "$root/docs/zemblor.1" 2>&1)
[ "$page" = "$source_page" ] || { fail "man zemblor differs from docs/zemblor.1:";
    diff <(echo "$source_page") <(echo "$page") | head -n 20; }
grep -q '^NAME' <<< "$page" || fail "man zemblor shows no NAME section"
[ "$failed" = 1 ] || echo "man zemblor: $(wc -l <<< "$page") lines, as docs/zemblor.1 renders"

echo "fresh system test: $(( ($(date +%s%N) - start) / 1000000 )) ms"
[ "$failed" = 0 ] && echo "PASS the Debian package"
exit $failed
