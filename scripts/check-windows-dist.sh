#!/usr/bin/env bash
# Checks a Windows distribution folder without running it: the machine type,
# each program's subsystem, that a packed program needs no DLL but lua51.dll
# beside it (KERNEL32 and msvcrt come with Windows), and that the packer,
# which carries its own engine, needs not even that.
#   scripts/check-windows-dist.sh DIST i686|x86_64
set -euo pipefail
dist=$1
arch=$2
objdump=$arch-w64-mingw32-objdump
case $arch in
    i686) machine="file format pei-i386" ;;
    x86_64) machine="file format pei-x86-64" ;;
esac

failed=0
check() {  # PROGRAM SUBSYSTEM IMPORTS
    local info dlls
    info=$("$objdump" -p "$dist/$1")
    if ! grep -q "$machine" <<< "$info"; then
        echo "FAIL $1: not $machine"; failed=1
    fi
    if ! grep -Eq "^Subsystem[[:space:]]+0+$2[[:space:]]" <<< "$info"; then
        echo "FAIL $1: subsystem is not $2"; failed=1
    fi
    dlls=$(grep 'DLL Name:' <<< "$info" | awk '{print $3}' | sort | tr '\n' ' ')
    if [ "$dlls" != "$3 " ]; then
        echo "FAIL $1: imports $dlls"; failed=1
    fi
}
check zemblor.exe 3 "KERNEL32.dll msvcrt.dll"
check runtime-console.exe 3 "KERNEL32.dll lua51.dll msvcrt.dll"
check runtime-windowed.exe 2 "KERNEL32.dll lua51.dll msvcrt.dll"
[ -f "$dist/lua51.dll" ] || { echo "FAIL lua51.dll is missing from $dist"; failed=1; }
[ "$failed" = 0 ] && echo "$dist: $arch programs, subsystems and imports as expected"
exit $failed
