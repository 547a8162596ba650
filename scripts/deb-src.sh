#!/usr/bin/env bash
# Makes Debian's source packages of bookworm main known to apt. Sourced by
# the scripts that run `apt-get source`:
#
#   . scripts/deb-src.sh
#   ensure_deb_src PACKAGE...
#
# When apt does not know every one of the given source packages, its index
# is fetched, after adding a deb-src entry that mirrors the binary entry of
# /etc/apt/sources.list.d/debian.sources when no configured source (one-line
# or deb822 format) offers source packages of bookworm main. Fails with a
# message when a package is still unknown after that.

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

sources_d=/etc/apt/sources.list.d
debian_sources=$sources_d/debian.sources
our_sources=$sources_d/zemblor-deb-src.sources

# Prints the stanzas of deb822 .sources files, one per line, as
# "types|uris|suites|components|signed-by" (fields as written, blanks squeezed).
# Disabled stanzas ("Enabled: no") are left out.
deb822_stanzas() {
    awk '
        function flush() {
            if (seen && tolower(f["enabled"]) != "no")
                print f["types"] "|" f["uris"] "|" f["suites"] "|" f["components"] "|" f["signed-by"]
            delete f; seen = 0; key = ""
        }
        FNR == 1 { flush() }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { if (key != "") { v = $0; gsub(/^[ \t]+|[ \t]+$/, "", v); f[key] = f[key] " " v }; next }
        {
            i = index($0, ":"); if (i == 0) next
            key = tolower(substr($0, 1, i - 1)); gsub(/[ \t]+$/, "", key)
            v = substr($0, i + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
            f[key] = v; seen = 1
        }
        END { flush() }
    ' "$@" | sed 's/[ \t][ \t]*/ /g'
}

# Whether any configured source (one-line or deb822 format) offers source
# packages of bookworm main.
have_deb_src_main() {
    local files=() f
    for f in /etc/apt/sources.list "$sources_d"/*.list; do
        [ -f "$f" ] && files+=("$f")
    done
    if [ "${#files[@]}" -gt 0 ] &&
        grep -hE '^[[:space:]]*deb-src[[:space:]]' "${files[@]}" |
        grep -E '[[:space:]]bookworm[[:space:]]' | grep -qE '[[:space:]]main([[:space:]]|$)'; then
        return 0
    fi
    files=()
    for f in "$sources_d"/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ "${#files[@]}" -gt 0 ] || return 1
    deb822_stanzas "${files[@]}" | awk -F'|' '
        (" " $1 " ") ~ / deb-src / && (" " $3 " ") ~ / bookworm / && (" " $4 " ") ~ / main / { found = 1 }
        END { exit !found }'
}

add_deb_src_main() {
    local line types uris suites components signed_by
    if [ ! -f "$debian_sources" ]; then
        echo "$0: no deb-src entry for bookworm main and no $debian_sources to copy one from" >&2
        exit 1
    fi
    line=$(deb822_stanzas "$debian_sources" | awk -F'|' '
        (" " $1 " ") ~ / deb / && (" " $3 " ") ~ / bookworm / && (" " $4 " ") ~ / main / { print; exit }')
    if [ -z "$line" ]; then
        echo "$0: $debian_sources has no \"Types: deb\" entry for bookworm main" >&2
        exit 1
    fi
    IFS='|' read -r types uris suites components signed_by <<<"$line"
    echo "adding $our_sources (deb-src for $uris $suites)" >&2
    {
        echo "Types: deb-src"
        echo "URIs: $uris"
        echo "Suites: $suites"
        echo "Components: $components"
        [ -n "$signed_by" ] && echo "Signed-By: $signed_by"
    } | as_root tee "$our_sources.tmp" >/dev/null
    as_root mv "$our_sources.tmp" "$our_sources"
}

# Whether apt knows the source package of every one named.
knows_sources() {
    local p
    for p in "$@"; do
        apt-cache showsrc "$p" 2>/dev/null | grep -q "^Package: $p\$" || return 1
    done
}

ensure_deb_src() {
    knows_sources "$@" && return 0
    have_deb_src_main || add_deb_src_main
    as_root apt-get update -q
    if ! knows_sources "$@"; then
        echo "$0: apt knows no source package for some of: $*" >&2
        exit 1
    fi
}
