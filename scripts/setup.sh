#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
#   scripts/setup.sh           the native (Linux) build
#   scripts/setup.sh all       also the tests: fuzzing, the Windows
#                              cross builds (Windows, Linux arm64), Wine and
#                              qemu, packaging, C modules
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

want_windows=0
[ "${1:-}" = all ] && want_windows=1

native=(build-essential cmake pkg-config libluajit-5.1-dev luajit zlib1g-dev dpkg-dev
        libdeflate-dev googletest libgtest-dev libexpat1-dev
        lua5.4 liblua5.4-dev)
windows=(clang libclang-rt-14-dev
         gcc-mingw-w64-i686 g++-mingw-w64-i686 gcc-multilib libz-mingw-w64-dev
         wine wine32:i386 dpkg-dev qemu-user
         gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine64
         debootstrap lintian man-db lua-cjson lua-lpeg lua-filesystem lua-socket lua-sec lua-check lua-busted python3-pefile
         osslsigncode openssl)
# Linux on arm64: Debian's clang (above) cross-compiles, with the arm64
# binutils, C library and gcc/C++ runtime of the cross toolchain; the arm64
# C library, zlib for the arm64 packer, Lua 5.4's static library for the
# arm64 stubs and packer (liblua5.4-dev:arm64, installed beside the amd64
# one) and C modules the arm64 programs load under qemu-aarch64 (and pack,
# C modules and all) come through multiarch. (Debian's
# gcc-aarch64-linux-gnu cannot be installed beside gcc-multilib, which the
# i686 builds need: the two packages conflict.)
aarch64=(binutils-aarch64-linux-gnu libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
         libstdc++-12-dev-arm64-cross libc6:arm64 zlib1g-dev:arm64 libexpat1-dev:arm64
         lua-cjson:arm64 lua-lpeg:arm64 lua-filesystem:arm64 lua-socket:arm64 lua-sec:arm64
         liblua5.4-dev:arm64)
# Icons for the tests of the resource options: made with ImageMagick,
# packed and read back with icoutils.
windows+=(icoutils imagemagick)
# perl runs OpenSSL's Configure (scripts/deps/build-windows-openssl.sh), whose
# modules perl-base lacks.
windows+=(perl)
# A virtual X display, a window tool and screenshots: the failure dialog of
# windowed programs is tested as a real window.
dialog=(xvfb xdotool imagemagick)

missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

export DEBIAN_FRONTEND=noninteractive
if [ "$want_windows" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    as_root apt-get update -q
fi
if [ "$want_windows" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64
    as_root apt-get update -q
fi

todo=($(missing "${native[@]}"))
[ "$want_windows" = 1 ] && todo+=($(missing "${windows[@]}") $(missing "${aarch64[@]}"))
[ "$want_windows" = 1 ] && todo+=($(missing "${dialog[@]}"))
if [ "${#todo[@]}" -gt 0 ]; then
    echo "installing: ${todo[*]}"
    as_root apt-get update -q
    as_root apt-get install -y -q --no-install-recommends "${todo[@]}"
fi
