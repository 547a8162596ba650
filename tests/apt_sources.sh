#!/usr/bin/env bash
# Checks how the scripts read the machine's apt sources
# (scripts/lib/apt-sources.sh), on small apt configurations of both of
# Debian 12's layouts: the mirror scripts/suites/fresh-debian.sh takes
# (apt_mirror), and the deb-src entries scripts/deps/deb-src.sh adds
# (add_deb_src), judged by apt itself: `apt-get indextargets` on the
# configuration must list, for the file written, a source index for every
# binary index the configuration has.
#   tests/apt_sources.sh
set -euo pipefail
export LC_ALL=C
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zemblor-apt-sources-XXXXXX)
trap 'rm -rf "$work"' EXIT
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

. "$source_dir/scripts/lib/common.sh"
failed=0

# What apt reads from the configuration in DIR: one line a target,
# "TYPE SITE SUITE COMPONENT FILE" (apt's own ordering, duplicates of other
# architectures dropped).
apt_targets() {  # DIR
    apt-get -o Dir::Etc::SourceList="$1/sources.list" -o Dir::Etc::SourceParts="$1/sources.list.d" \
        indextargets --no-release-info \
        --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' |
        sed -E 's/:[0-9]+$//' | awk '!seen[$0]++'
}

# One configuration: DIR holds sources.list and/or sources.list.d/debian.sources.
# MIRROR is what apt_mirror bookworm must print ("" for nothing).
check_case() {  # NAME DIR MIRROR
    local name=$1 dir=$2 want=$3 got status=0 binary sources failed_before=$failed
    failed=0
    got=$(apt_dir=$dir; . "$source_dir/scripts/lib/apt-sources.sh"; apt_mirror bookworm)
    [ "$got" = "$want" ] || fail "$name: apt_mirror bookworm printed '$got', not '$want'"
    # apt's own first binary bookworm entry names the same mirror.
    if [ -n "$want" ]; then
        got=$(apt_targets "$dir" | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
        [ "$got" = "$want" ] || fail "$name: apt reads the mirror '$got', not '$want'"
    fi

    # deb-src entries mirroring the binary ones, written by root's own code
    # path with the writes made directly; apt then reads the file written on
    # its own.
    binary=$(apt_targets "$dir" | awk '$1 == "deb" { print $2, $3, $4 }' | sort -u)
    (apt_dir=$dir
     . "$source_dir/scripts/deps/deb-src.sh"
     as_root() { "$@"; }
     add_deb_src) > "$work/$name.out" 2>&1 || status=$?
    if [ -z "$binary" ]; then
        [ "$status" = 1 ] || fail "$name: add_deb_src exited with $status where there is nothing to mirror"
        grep -q "no binary Debian entry to mirror as deb-src" "$work/$name.out" ||
            fail "$name: add_deb_src said: $(cat "$work/$name.out")"
        [ ! -e "$dir/sources.list.d/zemblor-deb-src.sources" ] || fail "$name: add_deb_src wrote a file"
    elif [ "$status" != 0 ]; then
        fail "$name: add_deb_src exited with $status: $(cat "$work/$name.out")"
    else
        mkdir -p "$work/$name-written/sources.list.d"
        cp "$dir/sources.list.d/zemblor-deb-src.sources" "$work/$name-written/sources.list.d/"
        sources=$(apt_targets "$work/$name-written" | awk '{ print $1, $2, $3, $4 }' | sort -u)
        [ "$sources" = "$(sed 's/^/deb-src /' <<< "$binary")" ] ||
            fail "$name: apt reads these deb-src entries from the file written:" $'\n'"$sources"$'\n'"for the binary ones:"$'\n'"$binary"
    fi
    [ "$failed" = 1 ] ||
        echo "ok $name: mirror '$want', $(grep -c . <<< "$binary" || true) binary entries mirrored as deb-src"
    failed=$(( failed | failed_before ))
}

# Makes a configuration folder NAME; sources.list from the standard input
# when ONELINE is given, debian.sources from the file DEB822 when given.
layout() {  # NAME ONELINE-FILE DEB822-FILE
    local dir=$work/$1
    mkdir -p "$dir/sources.list.d"
    [ -z "$2" ] || cp "$2" "$dir/sources.list"
    [ -z "$3" ] || cp "$3" "$dir/sources.list.d/debian.sources"
    echo "$dir"
}

# debootstrap's: one line.
printf 'deb http://mirror.example/debian bookworm main\n' > "$work/debootstrap.list"
check_case debootstrap "$(layout debootstrap "$work/debootstrap.list" "")" http://mirror.example/debian

# One-line entries with options, comments, a deb-src line and the security
# suite first.
cat > "$work/options.list" <<EOF
# The security updates first.
deb [ arch=amd64,i386 signed-by=$keyring ] http://security.example/debian-security bookworm-security main
deb-src http://src.example/debian bookworm main

  deb [trusted=yes] http://one.example/debian bookworm main contrib   # a trailing comment
deb http://two.example/debian bookworm-updates main
EOF
check_case oneline-options "$(layout oneline-options "$work/options.list" "")" http://one.example/debian

# The container image's deb822 file.
cat > "$work/image.sources" <<EOF
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb822.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $keyring

Types: deb
# http://snapshot.debian.org/archive/debian-security/20250520T000000Z
URIs: http://deb822.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: $keyring
EOF
check_case deb822-image "$(layout deb822-image "" "$work/image.sources")" http://deb822.example/debian

# deb822 stanzas switched off, of sources only, of both types, with two
# URIs and field names in lower case.
cat > "$work/mixed.sources" <<EOF
# A header comment, a paragraph of its own.

Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src-only.example/debian
Suites: bookworm
Components: main

types: deb-src deb
uris: http://first.example/debian http://second.example/debian
suites: bookworm
components: main non-free-firmware
EOF
check_case deb822-mixed "$(layout deb822-mixed "" "$work/mixed.sources")" http://first.example/debian

# Both files, as apt reads them: sources.list first.
check_case both-layouts "$(layout both-layouts "$work/debootstrap.list" "$work/image.sources")" \
    http://mirror.example/debian

# Nothing to mirror: no file, and files with no binary entry for bookworm.
check_case no-sources "$(layout no-sources "" "")" ""
printf '# nothing here\ndeb-src http://src.example/debian bookworm main\n' > "$work/empty.list"
check_case sources-only "$(layout sources-only "$work/empty.list" "")" ""

[ "$failed" = 0 ] && echo "PASS apt sources read as apt reads them"
exit $failed
