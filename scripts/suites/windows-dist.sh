#!/usr/bin/env bash
# Checks a Windows distribution folder without running it: the machine type,
# each file's subsystem and imports, and
# (tests/windows-dist/check-windows-resources.py) the manifests, version
# information and exported API.
#
# Every program carries its engine: none imports lua51.dll (KERNEL32 and
# msvcrt come with Windows), the Windows twin of the Linux programs needing
# no libluajit. The forwarder lua51.dll, for C modules, imports KERNEL32
# alone: no C runtime.
#   scripts/suites/windows-dist.sh DIST i686|x86_64
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$1
arch=$2
objdump=$arch-w64-mingw32-objdump
case $arch in
    i686) machine="file format pei-i386" ;;
    x86_64) machine="file format pei-x86-64" ;;
esac

failed=0
check() {  # FILE SUBSYSTEM IMPORTS
    local info dlls
    info=$("$objdump" -p "$dist/$1")
    grep -q "$machine" <<< "$info" || fail "$1: not $machine"
    grep -Eq "^Subsystem[[:space:]]+0+$2[[:space:]]" <<< "$info" || fail "$1: subsystem is not $2"
    dlls=$(grep 'DLL Name:' <<< "$info" | awk '{print $3}' | sort | tr '\n' ' ')
    [ "$dlls" = "$3 " ] || fail "$1: imports $dlls"
}
check zemblor.exe 3 "KERNEL32.dll msvcrt.dll"
check runtime-console.exe 3 "KERNEL32.dll msvcrt.dll"
check runtime-windowed.exe 2 "KERNEL32.dll msvcrt.dll"
check lua51.dll 3 "KERNEL32.dll"
[ "$failed" = 0 ] && echo "$dist: $arch programs, subsystems and imports as expected"

# The version the build gave the files: the project's, from its cache.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dist/../CMakeCache.txt" 2>/dev/null || true)
if [ -z "$version" ]; then
    fail "no project version in $dist/../CMakeCache.txt"
    exit 1
fi
engine=()
[ -f "$dist/../engine/lua51.dll" ] && engine=("$dist/../engine/lua51.dll")
# Debian's interpreter, which python3-pefile is installed for.
/usr/bin/python3 "$root/tests/windows-dist/check-windows-resources.py" "$dist" "$version" "${engine[@]}" || failed=1
exit $failed
