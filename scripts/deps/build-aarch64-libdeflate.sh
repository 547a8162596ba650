#!/usr/bin/env bash
# Builds libdeflate, the runtime's inflate, for Linux on arm64 from Debian's
# own libdeflate source package, with Debian's clang for aarch64-linux-gnu
# (and the arm64 binutils).
#
#   scripts/deps/build-aarch64-libdeflate.sh OUTDIR
#
# Leaves in OUTDIR:
#   libdeflate.a           the static library
#   include/libdeflate.h   its header
#
# Nothing is done when both are already there. The build runs in a scratch
# folder under OUTDIR; the results are moved into place only once it has
# succeeded. Needs clang, binutils-aarch64-linux-gnu, libc6-dev-arm64-cross
# and dpkg-dev (scripts/setup.sh all).
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
outdir=$1

if has_files "$outdir" libdeflate.a include/libdeflate.h; then
    exit 0
fi

. "$(dirname "$0")/deb-src.sh"
need_tools clang aarch64-linux-gnu-ar dpkg-source make
outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.libdeflate-build.XXXXXX"
srcdir=$(unpack_source libdeflate "$work/source")

# The library only (not its programs); optimised as upstream's default
# (-O2 -fomit-frame-pointer), without debug information.
make -C "$srcdir" -j2 "CC=clang --target=aarch64-linux-gnu" AR=aarch64-linux-gnu-ar libdeflate.a

mkdir -p "$outdir/include"
cp "$srcdir/libdeflate.h" "$outdir/include/libdeflate.h"
mv -f "$srcdir/libdeflate.a" "$outdir/libdeflate.a"
echo "libdeflate for arm64 Linux in $outdir" >&2
