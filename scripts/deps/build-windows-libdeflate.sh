#!/usr/bin/env bash
# Builds libdeflate, the runtime's inflate, for Windows (mingw-w64) from
# Debian's own libdeflate source package.
#
#   scripts/deps/build-windows-libdeflate.sh OUTDIR [i686|x86_64]
#
# Leaves in OUTDIR:
#   libdeflatestatic.lib   the static library
#   include/libdeflate.h   its header
#
# Nothing is done when both are already there. The build runs in a scratch
# folder under OUTDIR; the results are moved into place only once it has
# succeeded. Needs mingw-w64 and dpkg-dev (scripts/setup.sh all).
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

read_outdir_arch "$@"

if has_files "$outdir" libdeflatestatic.lib include/libdeflate.h; then
    exit 0
fi

. "$(dirname "$0")/deb-src.sh"
need_tools "$arch-w64-mingw32-gcc" dpkg-source make
outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.libdeflate-build.XXXXXX"
srcdir=$(unpack_source libdeflate "$work/source")

# The library only (not its programs); optimised as upstream's default
# (-O2 -fomit-frame-pointer), without debug information.
make -C "$srcdir" -j2 CC=$arch-w64-mingw32-gcc libdeflatestatic.lib

mkdir -p "$outdir/include"
cp "$srcdir/libdeflate.h" "$outdir/include/libdeflate.h"
mv -f "$srcdir/libdeflatestatic.lib" "$outdir/libdeflatestatic.lib"
echo "libdeflate for $arch Windows in $outdir" >&2
