#!/usr/bin/env bash
# Debian's source packages: makes them known to apt, fetches and unpacks
# them. Sourced by the scripts that build from them:
#
#   . scripts/deps/deb-src.sh
#   ensure_deb_src PACKAGE...
#   tree=$(unpack_source PACKAGE DIR [INSTALLED-BINARY-PACKAGE])
#   version=$(source_version PACKAGE [INSTALLED-BINARY-PACKAGE])
#   sum=$(upstream_tarball_sha256 PACKAGE VERSION)
#   tarball=$(fetch_upstream_tarball PACKAGE VERSION DIR)
#
# When apt does not know every one of the given source packages, its index is
# fetched again; when no deb-src entry is configured, or that did not help,
# deb-src entries that mirror the configured binary ones are added first, in
# a file of our own: the binary entries of /etc/apt/sources.list (a
# debootstrap system) and /etc/apt/sources.list.d/debian.sources (the
# container image), as scripts/lib/apt-sources.sh reads them, with their type
# changed. Fails with a message when a package is still unknown after that.
# Sources scripts/lib/common.sh and scripts/lib/apt-sources.sh.

. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../lib/apt-sources.sh"

sources_d=$apt_dir/sources.list.d
our_sources=$sources_d/zemblor-deb-src.sources

# Whether apt knows the source package of every one named.
knows_sources() {
    local p
    for p in "$@"; do
        # grep reads it all: with -q it would stop at the first match, and
        # under pipefail apt-cache's SIGPIPE would fail the test.
        apt-cache showsrc "$p" 2>/dev/null | grep "^Package: $p\$" > /dev/null || return 1
    done
}

# Whether any deb-src entry is configured, in either format.
has_deb_src() {
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' "$apt_dir/sources.list" "$sources_d"/*.list ||
        grep -qsiE '^types:.*deb-src' "$sources_d"/*.sources
}

# Writes FILE (as root) from the standard input, unless that is empty.
install_file() {  # FILE
    local text
    text=$(cat)
    [ -n "$text" ] || return 1
    printf '%s\n' "$text" | as_root tee "$1.tmp" > /dev/null
    as_root mv "$1.tmp" "$1"
    echo "added $1" >&2
}

# Adds deb-src entries mirroring the binary ones, as deb822 stanzas.
add_deb_src() {
    if ! apt_binary_stanzas | sed -E 's/^types:.*$/Types: deb-src/I' | install_file "$our_sources"; then
        echo "$0: no binary Debian entry to mirror as deb-src in $apt_dir/sources.list" \
            "or $sources_d/debian.sources" >&2
        exit 1
    fi
}

ensure_deb_src() {
    knows_sources "$@" && return 0
    local added=0
    if ! has_deb_src; then
        add_deb_src
        added=1
    fi
    as_root apt-get update -q
    if ! knows_sources "$@" && [ "$added" = 0 ]; then
        add_deb_src
        as_root apt-get update -q
    fi
    if ! knows_sources "$@"; then
        echo "$0: apt knows no source package for some of: $*" >&2
        exit 1
    fi
}

# Unpacks Debian's source package PACKAGE into the new folder DIR and prints
# the unpacked tree's path. With INSTALLED, the source of that installed
# binary package when Debian still offers it (so that two builds are of the
# same source); otherwise, or when it does not, the newest.
unpack_source() {  # PACKAGE DIR [INSTALLED]
    local version="" tree
    ensure_deb_src "$1" >&2
    [ -n "${3:-}" ] && version=$(dpkg-query -W -f='${source:Version}' "$3" 2>/dev/null || true)
    mkdir -p "$2"
    if [ -z "$version" ] || ! (cd "$2" && apt_fetch source "$1=$version" >&2); then
        rm -rf "$2" && mkdir -p "$2"
        (cd "$2" && apt_fetch source "$1" >&2) || true
    fi
    tree=$(find "$2" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
    [ -n "$tree" ] || tree=$(unpack_upstream_tarball "$1" "$2")
    echo "$tree"
}

# The upstream tree alone, when the archive served the upstream tarball but
# not Debian's changes to it (apt-get source then unpacks nothing).
unpack_upstream_tarball() {  # PACKAGE DIR
    local orig tree
    orig=$(find "$2" -maxdepth 1 -type f -name "$1_*.orig.tar.*" | head -n 1)
    if [ -z "$orig" ]; then
        echo "$0: apt-get source $1 did not unpack a source tree in $2" >&2
        exit 1
    fi
    echo "$0: $1: Debian's changes are not served; unpacking the upstream tarball alone" >&2
    tree=$2/$1-upstream
    mkdir -p "$tree"
    tar -xf "$orig" -C "$tree" --strip-components=1
    echo "$tree"
}

# The version of Debian's source package PACKAGE to build: that of the
# installed binary package INSTALLED when apt still offers it, otherwise the
# newest apt knows.
source_version() {  # PACKAGE [INSTALLED]
    local installed="" versions
    ensure_deb_src "$1" >&2
    [ -n "${2:-}" ] && installed=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || true)
    versions=$(apt-cache showsrc "$1" | awk -v p="$1" '/^Package: / { ours = ($2 == p) }
                                                      ours && /^Version: / { print $2 }')
    if [ -n "$installed" ] && grep -qxF "$installed" <<< "$versions"; then
        echo "$installed"
    else
        sort -V <<< "$versions" | tail -n 1
    fi
}

# The sha256 of the upstream tarball (PACKAGE_UPSTREAM.orig.tar.*, not its
# signature) of version VERSION of the source package PACKAGE, as apt's
# signed index lists it: known without fetching anything.
upstream_tarball_sha256() {  # PACKAGE VERSION
    apt-cache showsrc "$1" 2>/dev/null |
        awk -v p="$1" -v v="$2" '
            /^Package: / { ours = ($2 == p) }
            /^Version: / { ours = ours && ($2 == v) }
            /^[^ ]/ { sums = ($1 == "Checksums-Sha256:") }
            ours && sums && !found && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $1; found = 1 }'
}

# Fetches the source package PACKAGE=VERSION into the folder DIR without
# unpacking it (apt checks every file it fetches against its signed index)
# and prints the path of its upstream tarball: upstream's tree without
# Debian's changes. Only the tarball is needed: apt's failure to fetch the
# rest (some archives serve the upstream tarball alone) is not one.
fetch_upstream_tarball() {  # PACKAGE VERSION DIR
    local orig said
    mkdir -p "$3"
    said=$(cd "$3" && apt_fetch source --download-only "$1=$2" 2>&1) || true
    orig=$(find "$3" -maxdepth 1 -type f -name "$1_*.orig.tar.*" ! -name '*.asc' | head -n 1)
    if [ -z "$orig" ]; then
        printf '%s\n' "$said" >&2
        echo "$0: apt-get source $1=$2 fetched no upstream tarball into $3" >&2
        exit 1
    fi
    echo "$orig"
}

# The make arguments that run LuaJIT's 32-bit host tools (minilua, buildvm)
# through qemu's user-mode emulator where this kernel cannot run 32-bit
# programs itself (no IA-32 emulation: "Exec format error"); none where it
# can. DIR is a scratch folder for the probe.
i386_host_tool_args() {  # DIR
    local probe=$1/probe32 emu
    printf 'int main(void) { return 0; }\n' > "$probe.c"
    if ! gcc -m32 -o "$probe" "$probe.c"; then
        echo "$0: gcc -m32 cannot build 32-bit programs; install gcc-multilib (scripts/setup.sh all)" >&2
        exit 1
    fi
    if ! "$probe" 2>/dev/null; then
        emu=$(command -v qemu-i386 || command -v qemu-i386-static || true)
        if [ -z "$emu" ]; then
            echo "$0: this kernel cannot run 32-bit programs and qemu-user is missing (scripts/setup.sh all)" >&2
            exit 1
        fi
        "$emu" "$probe"
        echo "MINILUA_X=$emu host/minilua"
        echo "BUILDVM_X=$emu host/buildvm"
    fi
    rm -f "$probe" "$probe.c"
}
