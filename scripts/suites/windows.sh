#!/usr/bin/env bash
# Runs the end-to-end suite (ctest's e2e in the Linux tree `build`) against a
# Windows build under Wine, in a fresh Wine prefix, then tries the build's
# Windows zip there (scripts/suites/windows-zip.sh).
#
#   scripts/suites/windows.sh ARCH TREE [CTEST-OPTION...]   ARCH: i686 or x86_64
#
# 32-bit Wine runs natively where the kernel runs 32-bit code. Where it
# refuses (no IA-32 emulation), 32-bit programs run through qemu-i386,
# registered with binfmt_misc (this needs root), with tests/wine-preload
# standing in for the wine-preloader Debian does not ship. When neither
# works the suite fails: the 32-bit build is never left untested.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -lt 2 ]; then
    echo "usage: $0 i686|x86_64 TREE [CTEST-OPTION...]" >&2
    exit 2
fi
arch=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$root/$2
# The i386 ELF header with the bits that may vary masked out.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Whether a tiny 32-bit program runs (natively or through binfmt_misc).
runs_32bit() {
    local probe status=0
    probe=$(mktemp /tmp/zemblor-probe-XXXXXX)
    printf 'int main(void) { return 0; }\n' | gcc -m32 -x c -o "$probe" - || status=1
    [ "$status" = 0 ] && { "$probe" 2>/dev/null || status=1; }
    rm -f "$probe"
    return "$status"
}

qemu_registered() {
    [ -f "$binfmt_misc/qemu-i386" ] && head -n 1 "$binfmt_misc/qemu-i386" | grep -qx enabled
}

# Builds the preload library for i386 and its empty x86-64 twin, in the
# folders the dynamic loader's $LIB names for each; and an empty arm64 twin
# where the arm64 cross tools are installed, for the arm64 programs the suite
# runs through qemu-aarch64 (they inherit LD_PRELOAD too).
build_preload() {  # DIR
    local source=$root/tests/wine-preload/preload.c
    mkdir -p "$1/lib/i386-linux-gnu" "$1/lib/x86_64-linux-gnu"
    gcc -m32 -O2 -shared -fPIC -o "$1/lib/i386-linux-gnu/zemblor-wine-preload.so" "$source"
    gcc -O2 -shared -fPIC -DNATIVE_TWIN -o "$1/lib/x86_64-linux-gnu/zemblor-wine-preload.so" "$source"
    if command -v aarch64-linux-gnu-ld > /dev/null; then
        mkdir -p "$1/lib/aarch64-linux-gnu"
        clang --target=aarch64-linux-gnu -O2 -shared -fPIC -nostdlib -DNATIVE_TWIN \
            -o "$1/lib/aarch64-linux-gnu/zemblor-wine-preload.so" "$source"
    fi
}

# binfmt_misc's entries can be read only where it is mounted; a fresh chroot
# has it unmounted while the kernel's entries still apply there.
if [ ! -f "$binfmt_misc/status" ]; then
    as_root mount binfmt_misc -t binfmt_misc "$binfmt_misc" 2>/dev/null || true
fi

emulated=0
if [ "$arch" = i686 ]; then
    if qemu_registered; then
        emulated=1
    elif ! runs_32bit; then
        echo "== this kernel refuses 32-bit code: running 32-bit Wine through qemu-i386"
        register_qemu qemu-i386 "$i386_magic" "$i386_mask" 32-bit || true
        emulated=1
    fi
    if ! runs_32bit; then
        echo "$0: cannot run 32-bit programs, natively or through qemu-i386 registered with" >&2
        echo "    binfmt_misc (that needs root and the package qemu-user): the 32-bit suite cannot run" >&2
        exit 1
    fi
fi

prefix=$(mktemp -d /tmp/zemblor-wine-XXXXXX)
# Wine's loader and server of the architecture, named directly: the wine
# command itself always picks the 32-bit loader when it is installed.
if [ "$arch" = x86_64 ]; then
    export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64 WINEARCH=win64
else
    export WINELOADER=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32 WINEARCH=win32
fi
# A 64-bit prefix starts 32-bit helper programs as well (its 32-bit half):
# where those run through qemu, they need the same help.
if [ "$arch" = x86_64 ] && qemu_registered; then
    emulated=1
fi
if [ "$emulated" = 1 ]; then
    build_preload "$prefix/preload"
    # '$LIB' is expanded by the dynamic loader: each process loads the twin of its
    # own architecture. The native server serves 32-bit clients (wineserver32
    # would itself run under qemu). Under qemu, services.exe crashes at every
    # start and the crash debugger then hangs: both stay off; console programs
    # do not need the services.
    export LD_PRELOAD="$prefix/preload/\$LIB/zemblor-wine-preload.so"
    export WINESERVER=/usr/lib/wine/wineserver64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
fi
# Wine maps Linux file names to Windows ones through the locale's character
# set: UTF-8, whatever the caller's locale (a fresh system sets none, and
# the suite has file names outside ASCII).
export LC_ALL=C.UTF-8
# Wine quiet here; the harness turns its error messages on for the programs
# under test and keeps them apart from theirs (tests/e2e/harness.hpp).
export WINEDEBUG=-all WINEPREFIX=$prefix
unset DISPLAY
# The runs Wine could not start, each made again by the harness
# (tests/e2e/harness.hpp): shown at the end, whether the suite passed or not.
export ZEMBLOR_WINE_NOTES=$prefix/wine-notes.txt
show_wine_notes() {
    if [ -s "$ZEMBLOR_WINE_NOTES" ]; then
        echo "== Wine could not start these processes (Wine's failure, not the programs'):"
        cat "$ZEMBLOR_WINE_NOTES"
    fi
}
trap 'show_wine_notes; "$WINESERVER" -k 2>/dev/null || true; rm -rf "$prefix"' EXIT

# Under qemu wineboot may end killed once the prefix is made; the prefix
# serves. Bounded: on a loaded machine it was once seen waiting on its own
# helpers (services.exe, explorer.exe) for over 7 minutes.
timeout 300 "$WINELOADER" wineboot.exe -i > /dev/null 2>&1 ||
    echo "   (wineboot ended with a failure or ran over 300 s; going on with the prefix it made)"
# Bounded: under qemu a crashed service may keep the server waiting.
timeout 120 "$WINESERVER" -w || echo "   (Wine's start-up processes still ran after 120 s; going on)"
# A server still up after that wait refuses a second one: it serves.
"$WINESERVER" -p || echo "   (a Wine server is still up; going on with it)"
# The first program starts Wine's services; it must have no pipes attached.
"$WINELOADER" "$tree/dist/zemblor.exe" -v > "$prefix/first-run.txt" 2>&1 < /dev/null || true
export ZEMBLOR_TARGET=windows ZEMBLOR_DIST=$tree/dist ZEMBLOR_LAUNCHER=$WINELOADER
# The oracle, beside the engine's own lua51.dll; that DLL is also the full
# engine that C modules of packed programs must not bind.
export ZEMBLOR_LUAJIT=$tree/engine/luajit.exe ZEMBLOR_FULL_ENGINE=$tree/engine/lua51.dll
# OpenSSL's DLLs, for the module in a chain of DLLs: built once (it takes
# minutes), then reused while Debian's openssl source stays the same.
bash "$root/scripts/deps/build-windows-openssl.sh" "$tree/openssl" "$arch"
# C modules as they come in the wild: built against the engine's lua51.dll.
bash "$root/scripts/deps/build-windows-c-modules.sh" "$tree/c-modules" "$arch" "$tree/engine" "$tree/openssl"
export ZEMBLOR_C_MODULES=$tree/c-modules
# And C modules for Lua 5.4, built against 5.4's own lua54.dll (the tree's
# build of scripts/deps/build-windows-lua54.sh).
bash "$root/scripts/deps/build-windows-lua54-modules.sh" "$tree/c-modules-lua54" "$arch" "$tree/lua54-engine"
export ZEMBLOR_C_MODULES_LUA54=$tree/c-modules-lua54
# The programs carry their engine: no search path leads to a lua51.dll.
unset WINEPATH
# The Windows builds of both architectures, where they are built: the
# suite packs for each of them, with every packer it can reach.
if [ -s "$root/build-windows/dist/runtime-console.exe" ]; then
    export ZEMBLOR_WINDOWS_I686_DIST=$root/build-windows/dist
fi
if [ -s "$root/build-windows64/dist/runtime-console.exe" ]; then
    export ZEMBLOR_WINDOWS_X86_64_DIST=$root/build-windows64/dist
fi
# And the arm64 Linux build's, where it is built.
if [ -s "$root/build-aarch64/dist/runtime-console" ]; then
    export ZEMBLOR_LINUX_AARCH64_DIST=$root/build-aarch64/dist
fi
ctest --test-dir "$root/build" --output-on-failure -R '^e2e$' -j 1 "${@:3}"

# The zip users install: unpacked into an empty folder, used with its own
# files only, in the same prefix.
bash "$root/scripts/suites/windows-zip.sh" "$tree" "$arch"
