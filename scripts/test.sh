#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test:
#   1. the Linux build: unit and end-to-end tests;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the 32-bit and 64-bit Windows builds, their end-to-end suite run under Wine;
#   4. the Linux arm64 build, its end-to-end suite and .deb run through qemu-aarch64;
#   5. every target's programs packed as ca0b420's packer packs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh all

jobs=$(nproc)
run_ctest() {
    ctest --preset "$1" -j "$jobs" "${@:2}"
}

echo "== Linux build"
bash scripts/build.sh linux
# The libraries whose programs the end-to-end suite packs; every later run of
# the suite (sanitizers, Windows under Wine) takes them from the same folder.
bash scripts/deps/fetch-test-libraries.sh build/libraries
export ZEMBLOR_LIBRARIES=$root/build/libraries
run_ctest linux

echo "== Linux build with sanitizers"
bash scripts/build.sh sanitize
run_ctest sanitize

echo "== Benchmark script, tiny sizes"
# Keeps bench/run.sh working: every measurement once at tiny sizes, no
# timing judged (the figures go to bench/results/tiny.txt, not committed).
bash bench/run.sh --tiny

echo "== Fuzzing, a minute a target"
bash scripts/suites/fuzz.sh "${ZEMBLOR_FUZZ_SECONDS:-60}"

# ---- Windows: build both architectures, run the suite under Wine ----
windows_build() {  # ARCH TREE: the tree of the preset windows-ARCH
    local engine=$root/$2/engine libdeflate=$root/$2/libdeflate
    bash scripts/deps/build-windows-engine.sh "$engine" "$1"
    bash scripts/deps/build-windows-libdeflate.sh "$libdeflate" "$1"
    bash scripts/deps/build-windows-expat.sh "$root/$2/expat" "$1"
    bash scripts/build.sh "windows-$1"
}

echo "== Windows builds: 32-bit (the distribution) and 64-bit"
windows_build i686 build-windows
windows_build x86_64 build-windows64
bash scripts/suites/windows-dist.sh build-windows/dist i686
bash scripts/suites/windows-dist.sh build-windows64/dist x86_64

# Linux on arm64, cross-built before the Windows suites and the packages,
# which pack for its stubs and carry them.
echo "== Linux arm64 build"
bash scripts/deps/build-engine.sh build-aarch64/engine aarch64-linux-runtime
bash scripts/deps/build-aarch64-libdeflate.sh build-aarch64/libdeflate
bash scripts/build.sh linux-aarch64

# The 32-bit build runs natively or, where the kernel refuses 32-bit code,
# through qemu-i386 (scripts/suites/windows.sh says how); never skipped.
echo "== Windows suite under Wine: 32-bit build"
bash scripts/suites/windows.sh i686 build-windows
echo "== Windows suite under Wine: 64-bit build"
bash scripts/suites/windows.sh x86_64 build-windows64

# Its programs and packer through qemu-aarch64 (registered with binfmt_misc
# by the script), then the arm64 .deb; never skipped.
echo "== Linux arm64 suite through qemu-aarch64"
bash scripts/suites/aarch64.sh build-aarch64

# Every target's stubs are built: behind each of them this packer writes
# the programs, messages and listings that ca0b420's packer writes, which
# the changes since were made to keep.
echo "== Identical output: this packer and ca0b420's, every target"
bash scripts/suites/identical-output.sh ca0b420

# The .deb: lintian, then installed with apt into a fresh Debian 12 and used
# there. (The Windows zips are tried by scripts/suites/windows.sh.)
echo "== Packages: the .deb in a fresh Debian 12"
bash scripts/suites/deb.sh build
