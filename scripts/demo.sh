#!/usr/bin/env bash
# The main job: installs what is missing, builds, packs the example program
# behind the console runtime and runs the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
mkdir -p build
bash scripts/build.sh linux > build/build.log 2>&1 || { cat build/build.log; exit 1; }

out=build/example
rm -rf "$out"
mkdir -p "$out"
cd examples/greeter
echo "== packing examples/greeter"
"$root/build/dist/zemblor" -b "$root/build/dist/runtime-console" -o "$root/$out/greeter" \
    main.lua lib/greeting.lua
cd "$root/$out"
echo "== running $out/greeter Ada Grace (from a folder that holds nothing else)"
./greeter Ada Grace
