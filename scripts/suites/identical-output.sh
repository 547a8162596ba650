#!/usr/bin/env bash
# Identical output: this build's packer writes every program of
# scripts/compare-packers.sh's table, for every target, byte for byte as
# the packer of an earlier commit does behind the same stubs, with the same
# messages, status and --list. That packer is built from the repository's
# history into build/packer-COMMIT/ (its packer target alone, with this
# build's packer engines), once; later runs reuse it.
#
#   scripts/suites/identical-output.sh [COMMIT]
#
# COMMIT is ca0b420 unless given. Needs the builds of every target, as
# scripts/test.sh leaves them: build/, build-aarch64/, build-windows/ and
# build-windows64/, the Windows trees with the C modules of
# scripts/suites/windows.sh (c-modules/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
commit=${1:-ca0b420}

if ! git rev-parse -q --verify "$commit^{commit}" > /dev/null; then
    echo "$0: commit $commit is not in this repository's history (a shallow clone? git fetch --unshallow)" >&2
    exit 1
fi

# The stubs of each target, in a folder named for it, as compare-packers.sh
# wants them; the Windows ones with the forwarder lua51.dll beside them.
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for pair in linux-x86_64:build linux-aarch64:build-aarch64 windows-i686:build-windows \
            windows-x86_64:build-windows64; do
    target=${pair%%:*} dist=$root/${pair#*:}/dist
    mkdir "$stubs/$target"
    case $target in
        windows-*) files=(runtime-console.exe runtime-windowed.exe lua51.dll) ;;
        *) files=(runtime-console runtime-windowed) ;;
    esac
    for file in "${files[@]}"; do
        if [ ! -s "$dist/$file" ]; then
            echo "$0: no $dist/$file: build every target first (scripts/test.sh)" >&2
            exit 1
        fi
        cp "$dist/$file" "$stubs/$target/"
    done
done
for tree in build-windows build-windows64; do
    if [ ! -d "$root/$tree/c-modules" ]; then
        echo "$0: no $tree/c-modules: run scripts/suites/windows.sh first" >&2
        exit 1
    fi
done
new=$root/build/dist/zemblor

# The earlier packer: its sources as the commit has them, configured without
# tests and with the engines this build made (the same engines, so that
# the same scripts give the same dumps).
old_tree=$root/build/packer-$commit
old=$old_tree/build/zemblor
if [ ! -d "$old_tree/src" ]; then
    mkdir -p "$old_tree/src.part"
    git archive "$commit" | tar -x -C "$old_tree/src.part"
    mv "$old_tree/src.part" "$old_tree/src"
fi
# This build's engines, wherever its cache says they are.
cached() {  # NAME
    sed -n "s/^$1:PATH=//p" "$root/build/CMakeCache.txt"
}
engine=$(cached ZEMBLOR_PACKER_ENGINE) engine_32bit=$(cached ZEMBLOR_PACKER_ENGINE_32BIT)
log=$old_tree/build.log
echo "building the packer of $commit in $old_tree (log: $log)"
{
    cmake -S "$old_tree/src" -B "$old_tree/build" -DCMAKE_BUILD_TYPE=Release -DZEMBLOR_TESTS=OFF \
        -DZEMBLOR_PACKER_ENGINE="$engine" -DZEMBLOR_PACKER_ENGINE_32BIT="$engine_32bit" &&
        cmake --build "$old_tree/build" --target zemblor -j "$(nproc)"
} > "$log" 2>&1 || { tail -n 30 "$log"; echo "$0: the packer of $commit did not build" >&2; exit 1; }

WINDOWS_I686_C_MODULES=$root/build-windows/c-modules \
WINDOWS_X86_64_C_MODULES=$root/build-windows64/c-modules \
    bash "$root/scripts/compare-packers.sh" "$old" "$new" "$stubs"/*
