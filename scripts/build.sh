#!/usr/bin/env bash
# Configures and builds the tree of one preset of CMakePresets.json:
#   scripts/build.sh PRESET [cmake options...]
# linux (build/), sanitize, fuzz, bench, windows-i686, windows-x86_64; the
# options go to the configure step, after the preset's own.
set -euo pipefail
preset=$1
shift
cd "$(dirname "$0")/.."
log=$(mktemp /tmp/zemblor-configure-XXXXXX)
trap 'rm -f "$log"' EXIT
cmake --preset "$preset" "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset "$preset" -j "$(nproc)"
