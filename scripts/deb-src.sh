#!/usr/bin/env bash
# Makes Debian's source packages known to apt. Sourced by the scripts that
# run `apt-get source`:
#
#   . scripts/deb-src.sh
#   ensure_deb_src PACKAGE...
#
# When apt does not know every one of the given source packages, its index is
# fetched again; when no deb-src entry is configured, or that did not help,
# deb-src entries that mirror the configured binary ones are added first, in
# files of our own: the `deb` lines of /etc/apt/sources.list (a debootstrap
# system) and the stanzas of /etc/apt/sources.list.d/debian.sources (the
# container image), with their type changed. Fails with a message when a
# package is still unknown after that.

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

apt_dir=/etc/apt
sources_d=$apt_dir/sources.list.d
our_list=$sources_d/zemblor-deb-src.list
our_sources=$sources_d/zemblor-deb-src.sources

# Whether apt knows the source package of every one named.
knows_sources() {
    local p
    for p in "$@"; do
        apt-cache showsrc "$p" 2>/dev/null | grep -q "^Package: $p\$" || return 1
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

# Adds deb-src entries mirroring the binary ones.
add_deb_src() {
    local added=0
    if [ -f "$apt_dir/sources.list" ] &&
        sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$apt_dir/sources.list" |
        install_file "$our_list"; then
        added=1
    fi
    if [ -f "$sources_d/debian.sources" ] &&
        sed -E 's/^types:.*$/Types: deb-src/I' "$sources_d/debian.sources" |
        install_file "$our_sources"; then
        added=1
    fi
    if [ "$added" = 0 ]; then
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
