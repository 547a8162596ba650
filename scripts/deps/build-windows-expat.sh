#!/usr/bin/env bash
# Builds expat, with which the packer checks manifests, for Windows
# (mingw-w64) from Debian's own expat source package.
#
#   scripts/deps/build-windows-expat.sh OUTDIR [i686|x86_64]
#
# Leaves in OUTDIR:
#   libexpat.a                        the static library
#   include/expat.h, expat_external.h its headers
#
# Nothing is done when they are already there. The build runs in a scratch
# folder under OUTDIR; the results are moved into place only once it has
# succeeded. Needs mingw-w64, cmake and dpkg-dev (scripts/setup.sh all).
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

read_outdir_arch "$@"

if has_files "$outdir" libexpat.a include/expat.h include/expat_external.h; then
    exit 0
fi

. "$(dirname "$0")/deb-src.sh"
need_tools "$arch-w64-mingw32-gcc" dpkg-source cmake
outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.expat-build.XXXXXX"
# The newest version apt knows whose files the mirror still serves (a
# security update's may be gone from it).
ensure_deb_src expat >&2
srcdir=
for version in $(apt-cache showsrc expat | awk '/^Version:/ { print $2 }' | sort -rV); do
    rm -rf "$work/source" && mkdir -p "$work/source"
    if (cd "$work/source" && apt_fetch source "expat=$version" >&2); then
        srcdir=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'expat-*' | head -n 1)
        [ -n "$srcdir" ] && break
    fi
done
if [ -z "$srcdir" ]; then
    echo "$0: apt-get source expat unpacked no source tree" >&2
    exit 1
fi
# The upstream tree sits one level down (expat/ in the git layout).
[ -f "$srcdir/CMakeLists.txt" ] || srcdir=$srcdir/expat

# The library only, static, without debug information. Debian's patches
# test "#if XML_DTD == 1", as autoconf defines it (Debian's own build);
# CMake's configuration header defines XML_DTD and XML_NS empty, so they
# get autoconf's value before the build.
cmake -S "$srcdir" -B "$work/build" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=$arch-w64-mingw32-gcc -DCMAKE_CXX_COMPILER=$arch-w64-mingw32-g++ \
    -DCMAKE_RC_COMPILER=$arch-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
    > "$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
sed -i -E 's/^#define (XML_DTD|XML_NS)[[:space:]]*$/#define \1 1/' "$work/build/expat_config.h"
grep -qx '#define XML_DTD 1' "$work/build/expat_config.h" ||
    { echo "$0: expat_config.h does not define XML_DTD as expected" >&2; exit 1; }
cmake --build "$work/build" -j2 > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
library=$(find "$work/build" -maxdepth 1 -name 'libexpat*.a' | head -n 1)
if [ -z "$library" ]; then
    echo "$0: the expat build left no static library" >&2
    exit 1
fi

mkdir -p "$outdir/include"
cp "$srcdir/lib/expat.h" "$srcdir/lib/expat_external.h" "$outdir/include/"
mv -f "$library" "$outdir/libexpat.a"
echo "expat for $arch Windows in $outdir" >&2
