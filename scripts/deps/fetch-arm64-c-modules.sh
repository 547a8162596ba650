#!/usr/bin/env bash
# Fetches Debian's arm64 C modules of the applications the end-to-end suite
# packs (busted and luacheck: lua-filesystem, lua-term, lua-system) and lays
# them out in one folder, as the engine's C path names them:
#
#   scripts/deps/fetch-arm64-c-modules.sh DIR
#
# leaves DIR/lfs.so, DIR/term/core.so and DIR/system/core.so. Installs
# nothing: lua-term and lua-system cannot be installed for arm64 beside their
# amd64 packages, so their files are taken from the packages themselves
# (apt-get download, dpkg-deb -x). Nothing is fetched when they are there.
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$(absolute_dir "$1")
modules=(lfs.so term/core.so system/core.so)
packages=(lua-filesystem:arm64 lua-term:arm64 lua-system:arm64)
has_files "$dir" "${modules[@]}" && exit 0

make_work_dir "$dir/.fetch.XXXXXX"
(cd "$work" && apt_fetch download "${packages[@]}" >&2)
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done
from=$work/root/usr/lib/aarch64-linux-gnu/lua/5.1
for m in "${modules[@]}"; do
    if [ ! -s "$from/$m" ]; then
        echo "$0: Debian's arm64 packages hold no $m" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$dir/$m")"
    cp "$from/$m" "$dir/$m"
done
echo "arm64 C modules in $dir" >&2
