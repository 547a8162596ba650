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
run_ctest build

echo "== Linux build with sanitizers"
bash scripts/build.sh build-sanitize -DZEMBLOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-sanitize

echo "== Fuzzing, a minute a target"
bash scripts/fuzz.sh "${ZEMBLOR_FUZZ_SECONDS:-60}"

echo "== Windows build"
engine=$root/build-windows/engine
bash scripts/build-windows-engine.sh "$engine"
bash scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DZEMBLOR_WINDOWS_ENGINE="$engine"

echo "== Windows suite under Wine"
export WINEDEBUG=-all WINEARCH=win32
WINEPREFIX=$(mktemp -d /tmp/zemblor-wine-XXXXXX)
export WINEPREFIX
unset DISPLAY
stop_wine() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
wineboot -i > /dev/null 2>&1
wineserver -w
wineserver -p
# The first program starts Wine's services; it must have no pipes attached.
wine "$root/build-windows/dist/zemblor.exe" -v > "$WINEPREFIX/first-run.txt" 2>&1 < /dev/null || true

export ZEMBLOR_TARGET=windows
export ZEMBLOR_DIST=$root/build-windows/dist
export ZEMBLOR_LAUNCHER=wine
export ZEMBLOR_LUAJIT=$engine/luajit.exe
WINEPATH=$(winepath -w "$ZEMBLOR_DIST")
export WINEPATH
run_ctest build -R '^e2e$' -j 1
