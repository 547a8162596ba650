#!/usr/bin/env bash
# Builds OpenSSL 3 for Windows (mingw-w64) as DLLs, with upstream's default
# options, from the upstream tarball of Debian's openssl source package
# (Debian's changes are not applied: they are for Debian's own build).
#
#   scripts/deps/build-windows-openssl.sh OUTDIR i686|x86_64
#
# Leaves in OUTDIR:
#   libcrypto-3.dll, libssl-3.dll            (i686)
#   libcrypto-3-x64.dll, libssl-3-x64.dll    (x86_64)
#   lib/libcrypto.dll.a, lib/libssl.dll.a    their import libraries
#   include/openssl/                         the headers, generated ones too
#   source.sha256                            the tarball's sha256 and the
#                                            configuration they were built with
#
# The build takes minutes: nothing is done when the results are there and
# source.sha256 names the tarball apt's index lists for the version to build
# (that of the installed openssl package when still offered, as for the
# openssl command the tests run on Linux). The build runs in a scratch folder
# under OUTDIR; results replace the old ones only once it has succeeded.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 2 ]; then
    echo "usage: $0 OUTDIR i686|x86_64" >&2
    exit 2
fi
outdir=$1
arch=$2
check_windows_arch "$arch"
case $arch in
    i686) target=mingw suffix="" ;;
    x86_64) target=mingw64 suffix=-x64 ;;
esac
prefix=$arch-w64-mingw32-
# Upstream's defaults otherwise (self-pinning of the DLLs included).
options=("$target" shared no-tests "--cross-compile-prefix=$prefix")
results=("libcrypto-3$suffix.dll" "libssl-3$suffix.dll" lib/libcrypto.dll.a lib/libssl.dll.a
         include/openssl/opensslv.h include/openssl/configuration.h include/openssl/ssl.h)

. "$(dirname "$0")/deb-src.sh"
need_tools "${prefix}gcc" "${prefix}windres" perl make
version=$(source_version openssl openssl)
sum=$(upstream_tarball_sha256 openssl "$version")
if [ -z "$sum" ]; then
    echo "$0: apt's index lists no upstream tarball for openssl $version" >&2
    exit 1
fi
stamp="$sum ${options[*]}"
if has_files "$outdir" "${results[@]}" && [ "$(cat "$outdir/source.sha256" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

outdir=$(absolute_dir "$outdir")
make_work_dir "$outdir/.openssl-build.XXXXXX"
tarball=$(fetch_upstream_tarball openssl "$version" "$work/fetch")
if [ "$(sha256sum < "$tarball" | cut -d' ' -f1)" != "$sum" ]; then
    echo "$0: $tarball is not the tarball apt's index lists (sha256 $sum)" >&2
    exit 1
fi
src=$work/source
mkdir -p "$src"
tar -xf "$tarball" -C "$src" --strip-components=1

# Runs a build step with its output in LOG, shown only when it fails (the
# compiler's warnings on upstream's code run to thousands of lines).
logged() {  # LOG COMMAND...
    if ! "${@:2}" > "$1" 2>&1; then
        tail -n 40 "$1" >&2
        echo "$0: failed: ${*:2} (its output: $1, kept)" >&2
        trap - EXIT
        exit 1
    fi
}

started=$SECONDS
logged "$work/configure.log" sh -c 'cd "$1" && shift && ./Configure "$@"' configure "$src" "${options[@]}"
# The libraries only: neither the openssl program nor the tests.
logged "$work/build.log" make -C "$src" -j2 build_libs
echo "OpenSSL (source $version) for $arch Windows built in $((SECONDS - started)) s" >&2

# Each DLL must import nothing beyond Windows' own DLLs and, for libssl,
# libcrypto: no C runtime helper DLL (libgcc's) to carry beside them.
for dll in "libcrypto-3$suffix.dll" "libssl-3$suffix.dll"; do
    imports=$("${prefix}objdump" -p "$src/$dll")
    if grep -qiE 'DLL Name: lib(gcc|winpthread|stdc)' <<< "$imports"; then
        echo "$0: $dll imports a C runtime helper DLL:" >&2
        grep 'DLL Name' <<< "$imports" >&2
        exit 1
    fi
done

rm -rf "$outdir/include" "$outdir/lib" "$outdir/source.sha256"
mkdir -p "$outdir/include" "$outdir/lib"
cp -R "$src/include/openssl" "$outdir/include/"
cp "$src/libcrypto.dll.a" "$src/libssl.dll.a" "$outdir/lib/"
cp "$src/libcrypto-3$suffix.dll" "$src/libssl-3$suffix.dll" "$outdir/"
printf '%s\n' "$stamp" > "$outdir/source.sha256"
echo "OpenSSL for $arch Windows in $outdir" >&2
