#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test:
#   1. the Linux build: unit and end-to-end tests;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the 32-bit Windows build, its end-to-end suite run under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh all

jobs=$(nproc)
run_ctest() {
    ctest --test-dir "$1" --output-on-failure -j "$jobs" "${@:2}"
}

echo "== Linux build"
bash scripts/build.sh build
# The libraries whose programs the end-to-end suite packs; every later run of
# the suite (sanitizers, Windows under Wine) takes them from the same folder.
bash scripts/fetch-test-libraries.sh build/libraries
export ZEMBLOR_LIBRARIES=$root/build/libraries
run_ctest build

echo "== Linux build with sanitizers"
bash scripts/build.sh build-sanitize -DZEMBLOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-sanitize

echo "== Benchmark script, tiny sizes"
# Keeps bench/run.sh working: every measurement once at tiny sizes, no
# timing judged (the figures go to bench/results/tiny.txt, not committed).
bash bench/run.sh --tiny

echo "== Fuzzing, a minute a target"
bash scripts/fuzz.sh "${ZEMBLOR_FUZZ_SECONDS:-60}"

# ---- Windows: build both architectures, run the suite under Wine ----
windows_build() {  # ARCH TREE
    local engine=$root/$2/engine libdeflate=$root/$2/libdeflate
    bash scripts/build-windows-engine.sh "$engine" "$1"
    bash scripts/build-windows-libdeflate.sh "$libdeflate" "$1"
    bash scripts/build.sh "$2" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$1.cmake" \
        -DZEMBLOR_WINDOWS_ENGINE="$engine" -DZEMBLOR_WINDOWS_LIBDEFLATE="$libdeflate"
}

windows_suite() {  # WINEARCH TREE
    local prefix
    prefix=$(mktemp -d /tmp/zemblor-wine-XXXXXX)
    (
        # Wine's loader and server of the architecture, named directly: the
        # wine command itself always picks the 32-bit loader when it is installed.
        if [ "$1" = win64 ]; then
            export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
        else
            export WINELOADER=/usr/lib/wine/wine WINESERVER=/usr/lib/wine/wineserver32
        fi
        export WINEDEBUG=-all WINEARCH=$1 WINEPREFIX=$prefix
        unset DISPLAY
        trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
        "$WINELOADER" wineboot.exe -i > /dev/null 2>&1
        "$WINESERVER" -w
        "$WINESERVER" -p
        # The first program starts Wine's services; it must have no pipes attached.
        "$WINELOADER" "$root/$2/dist/zemblor.exe" -v > "$prefix/first-run.txt" 2>&1 < /dev/null || true
        export ZEMBLOR_TARGET=windows ZEMBLOR_DIST=$root/$2/dist ZEMBLOR_LAUNCHER=$WINELOADER
        export ZEMBLOR_LUAJIT=$root/$2/engine/luajit.exe
        WINEPATH=$("$WINELOADER" winepath.exe -w "$ZEMBLOR_DIST" | tr -d '\r')
        export WINEPATH
        run_ctest build -R '^e2e$' -j 1
    )
}

echo "== Windows builds: 32-bit (the distribution) and 64-bit"
windows_build i686 build-windows
windows_build x86_64 build-windows64
bash scripts/check-windows-dist.sh build-windows/dist i686
bash scripts/check-windows-dist.sh build-windows64/dist x86_64

# 32-bit programs need a kernel that runs 32-bit code (IA-32 emulation).
probe=$(mktemp /tmp/zemblor-probe-XXXXXX)
printf 'int main(void) { return 0; }\n' | gcc -m32 -x c -o "$probe" -
if "$probe" 2>/dev/null; then
    echo "== Windows suite under Wine: 32-bit build"
    windows_suite win32 build-windows
else
    echo "== Windows suite under Wine: 32-bit build SKIPPED: this kernel cannot run 32-bit programs"
    echo "   (no IA-32 emulation), so 32-bit Wine cannot start; the suite runs against the 64-bit build."
fi
rm -f "$probe"
echo "== Windows suite under Wine: 64-bit build"
windows_suite win64 build-windows64
