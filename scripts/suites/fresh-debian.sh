#!/usr/bin/env bash
# Runs one of the README's commands in a fresh Debian 12, the way a new user
# would meet the project: a debootstrap minbase root, a clean clone of this
# repository in it, and nothing else installed.
#
#   scripts/suites/fresh-debian.sh LAYOUT COMMAND...
#
# LAYOUT is the apt layout of the fresh root:
#   oneline   debootstrap's own: one "deb <mirror> bookworm main" line in
#             /etc/apt/sources.list, no .sources file
#   deb822    the container image's: /etc/apt/sources.list.d/debian.sources
#             only
# COMMAND runs as root inside the root, from the clone's folder; for example
#   scripts/suites/fresh-debian.sh oneline bash scripts/demo.sh
#
# The root's packages come from the mirror of bookworm in this machine's own
# apt sources (/etc/apt/sources.list or /etc/apt/sources.list.d/
# debian.sources, read by scripts/lib/apt-sources.sh), or from
# $ZEMBLOR_FRESH_MIRROR when that is set.
#
# Needs root and debootstrap. The minbase root is made once and kept as
# $ZEMBLOR_FRESH_CACHE (default /var/tmp/zemblor-bookworm-minbase.tgz); every
# run unpacks it into a new folder, which is removed afterwards. The clone is
# of HEAD: commit what you want tried.
set -euo pipefail
. "$(dirname "$0")/../lib/apt-sources.sh"

if [ $# -lt 2 ]; then
    echo "usage: $0 oneline|deb822 COMMAND..." >&2
    exit 2
fi
layout=$1
shift
case $layout in oneline | deb822) ;; *) echo "$0: unknown layout $layout" >&2; exit 2 ;; esac

repo=$(cd "$(dirname "$0")/../.." && pwd)
mirror=${ZEMBLOR_FRESH_MIRROR:-$(apt_mirror bookworm)}
if [ -z "$mirror" ]; then
    echo "$0: no apt source for bookworm in $apt_dir/sources.list or" \
        "$apt_dir/sources.list.d/debian.sources; name a mirror in ZEMBLOR_FRESH_MIRROR" >&2
    exit 1
fi
cache=${ZEMBLOR_FRESH_CACHE:-/var/tmp/zemblor-bookworm-minbase.tgz}

if [ ! -s "$cache" ]; then
    base=$(mktemp -d /var/tmp/zemblor-minbase-XXXXXX)
    debootstrap --variant=minbase bookworm "$base" "$mirror" >"$base.log" 2>&1 ||
        { tail -n 20 "$base.log" >&2; exit 1; }
    tar -C "$base" -czf "$cache.partial" .
    mv "$cache.partial" "$cache"
    rm -rf "$base" "$base.log"
fi

root=$(mktemp -d /var/tmp/zemblor-fresh-XXXXXX)
cleanup() {
    local m
    # Innermost mounts first.
    for m in $(awk -v r="$root" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r); do
        umount -l "$m" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT

tar -C "$root" -xzf "$cache"
if [ "$layout" = deb822 ]; then
    rm -f "$root/etc/apt/sources.list"
    cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

git clone -q "$repo" "$root/root/zemblor"
if [ -d "$repo/../shared" ]; then
    cp -R "$repo/../shared" "$root/root/shared"
fi

# The root is a mount point of its own, as on a real system (a mount
# namespace made inside it can then make its mounts private).
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mkdir -p "$root/tmp"
chmod 1777 "$root/tmp"

echo "== $layout: $*" >&2
start=$(date +%s)
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb bash -c 'cd /root/zemblor && exec "$@"' bash "$@" || status=$?
echo "== $layout: exit status $status after $(($(date +%s) - start)) s" >&2
exit "$status"
