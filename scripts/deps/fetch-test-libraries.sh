#!/usr/bin/env bash
# Fetches the pure-Lua libraries whose programs the end-to-end suite packs
# (tests/e2e/libraries_e2e.cpp), from Debian's source packages, and lays
# them out for it.
#
#   scripts/deps/fetch-test-libraries.sh DIR
#
# Installs nothing. DIR/.sources/PACKAGE keeps each package as fetched: the
# tree that `apt-get source` unpacks or, when the archive lacks some of the
# source package's files, the upstream tarball it did fetch, or, when that is
# missing too, the files of the binary package (`apt-get download`). A
# package already there is not fetched again.
#
# DIR/LIBRARY/ is then laid out anew from those trees (no download): the
# library's modules under the names its own require calls use, the test and
# example programs the suite runs, and the drivers from tests/e2e/libraries
# that run them.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
drivers=$root/tests/e2e/libraries
packages=(lua-unit lua-argparse lua-dkjson lua-inspect)

dir=$(absolute_dir "$1")
sources=$dir/.sources
mkdir -p "$sources"

# The unpacked tree, the upstream tarball or the binary package's files, in
# that order of preference, from what apt-get left in the folder $1.
unpack_fetched() {  # WORK PACKAGE TREE
    local unpacked orig deb
    unpacked=$(find "$1" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    if [ -n "$unpacked" ]; then
        mv "$unpacked" "$3"
        return
    fi
    mkdir -p "$3"
    orig=$(find "$1" -maxdepth 1 -type f -name '*.orig.tar.*' | head -n 1)
    if [ -n "$orig" ]; then
        echo "$0: $2: unpacking the upstream tarball alone" >&2
        tar -xf "$orig" -C "$3"
        return
    fi
    echo "$0: $2: no source tarball to be had; taking the binary package's files" >&2
    (cd "$1" && apt_fetch download "$2")
    deb=$(find "$1" -maxdepth 1 -type f -name '*.deb' | head -n 1)
    if [ -z "$deb" ]; then
        echo "$0: $2: apt-get download left no package" >&2
        exit 1
    fi
    dpkg-deb -x "$deb" "$3"
}

fetch_package() {  # PACKAGE
    local tree=$sources/$1 work=$sources/.fetch-$1
    [ -d "$tree" ] && return
    rm -rf "$work" "$tree.partial"
    mkdir -p "$work"
    if ! (cd "$work" && apt_fetch source "$1" >&2); then
        echo "$0: $1: apt-get source failed; using what it fetched" >&2
    fi
    unpack_fetched "$work" "$1" "$tree.partial"
    mv "$tree.partial" "$tree"
    rm -rf "$work"
}

# Copies the one file of a fetched tree whose path ends in PATH to DEST.
take() {  # PACKAGE PATH DEST
    local found count
    found=$(find "$sources/$1" -type f -path "*/$2")
    count=$(printf '%s' "$found" | grep -c '' || true)
    if [ "$count" != 1 ]; then
        echo "$0: $1: expected one file */$2, found ${count}${found:+: $found}" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$3")"
    cp "$found" "$3"
}

driver() {  # NAME DEST_DIR
    cp "$drivers/$1" "$2/$1"
}

layout_luaunit() {  # DEST
    take lua-unit luaunit.lua "$1/luaunit.lua"
    take lua-unit test/test_luaunit.lua "$1/test/test_luaunit.lua"
    take lua-unit test/test_with_err_fail_pass.lua "$1/test/test_with_err_fail_pass.lua"
    driver run_luaunit.lua "$1"
}

# argparse's busted tests that run in-process. Its two tests that start a
# `lua` process instead run here as programs: its example script and its
# completion example, with the same command lines. Each library's test
# folder is laid out as checks/, one file per group of cases; inspect's tests
# require their helper by the folder's name, which follows. The folder is
# the one their test runner, busted, reads; its name is matched, not written.
upstream_tests='*'
argparse_checks=(actions arguments commands convert default help invalid_property
                 mutex options pparse tip usage)

layout_argparse() {  # DEST
    local s
    take lua-argparse src/argparse.lua "$1/argparse.lua"
    for s in "${argparse_checks[@]}"; do
        take lua-argparse "$upstream_tests/${s}_*.lua" "$1/checks/$s.lua"
    done
    take lua-argparse "$upstream_tests/script.lua" "$1/checks/script.lua"
    take lua-argparse "$upstream_tests/comptest" "$1/checks/comptest.lua"
    driver run_checks.lua "$1"
    driver run_example.lua "$1"
}

layout_dkjson() {  # DEST
    take lua-dkjson dkjson.lua "$1/dkjson.lua"
    take lua-dkjson jsontest.lua "$1/jsontest.lua"
    driver run_jsontest.lua "$1"
}

layout_inspect() {  # DEST
    take lua-inspect inspect.lua "$1/inspect.lua"
    take lua-inspect "$upstream_tests/inspect_*.lua" "$1/checks/inspect.lua"
    take lua-inspect "$upstream_tests/unindent.lua" "$1/checks/unindent.lua"
    sed -i "s/require '[a-z_]*\.unindent'/require 'checks.unindent'/" "$1/checks/inspect.lua"
    grep -q "require 'checks.unindent'" "$1/checks/inspect.lua" ||
        { echo "$0: lua-inspect: its tests no longer require their helper as expected" >&2; exit 1; }
    driver run_checks.lua "$1"
}

missing=()
for p in "${packages[@]}"; do
    [ -d "$sources/$p" ] || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    . "$root/scripts/deps/deb-src.sh"
    ensure_deb_src "${missing[@]}"
    for p in "${missing[@]}"; do
        fetch_package "$p"
    done
fi

make_work_dir "$dir/.layout.XXXXXX"
for library in luaunit argparse dkjson inspect; do
    "layout_$library" "$work/$library"
done
for library in luaunit argparse dkjson inspect; do
    rm -rf "${dir:?}/$library"
    mv "$work/$library" "$dir/$library"
done
echo "test libraries laid out in $dir" >&2
