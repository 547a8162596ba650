#!/usr/bin/env bash
# Benchmarks zemblor against the engine itself (method: BENCHMARKS.md).
#
#   bench/run.sh           the full run: figures to bench/results/latest.txt,
#                          the start-up plot to bench/startup.png
#   bench/run.sh --tiny    everything once at tiny sizes, only to keep this
#                          script working (CI): bench/results/tiny.txt and
#                          bench/results/tiny-startup.png; no timing is judged
#
# Every ratio is taken between figures measured in the same run:
#   a  a packed "hello" against `luajit hello.lua` (instructions, wall time)
#   b  100 generated modules packed, against luajit on the sources and on
#      bytecode files made by `luajit -b -s` (instructions, wall time)
#   c  peak memory of a program carrying 50 MiB of modules it never
#      requires, against a tiny packed program
#   d  the packer on a corpus of real scripts, against the in-process floor
#      of the same work (bench/packer_floor.cpp, Google Benchmark)
#   e  the bytes a Windows user ships for a packed "hello": one file,
#      runtime-console.exe and the payload, from the Windows build trees
#      build-windows (i686) and build-windows64 (x86_64) when they are there
#      (scripts/test.sh builds them); said plainly when they are not. Also
#      the forwarder lua51.dll that goes beside a program with C modules, and
#      the size of the Linux packed "hello", which needs nothing but the C
#      library, on x86-64 and (from build-aarch64, when built) on arm64.
#   f  start-up cost per embedded module: a packed "hello" that carries
#      100, 1,000 and 10,000 one-line modules it never requires
#      (instructions); the slope between the last two counts, per module
#   g  a C module from inside the program: a program that requires
#      Debian's lua-cjson and encodes a table, packed with cjson.so inside,
#      against the same program packed alone loading cjson.so from disk
#      through LUA_CPATH (instructions); and, as a diagnostic, what
#      inflating the library's chunk alone costs
#   h  Lua 5.4 (--engine lua5.4, the stub runtime-console-lua5.4): a packed
#      "hello" against `lua5.4 hello.lua`, and the modules of b packed for
#      5.4 against lua5.4 on bytecode files made by `luac5.4 -s`
#      (instructions)
#
# ZEMBLOR_BENCH_BUILD names the build tree (default build-bench); it is
# configured from the preset bench (CMakePresets.json) and built first. A functional failure
# (a program that fails or prints the wrong thing) ends the script with a
# non-zero status; a figure never does.
set -euo pipefail
declare -A f_ins
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tiny=0
case "${1:-}" in
--tiny) tiny=1 ;;
"") ;;
*)
    echo "usage: bench/run.sh [--tiny]" >&2
    exit 2
    ;;
esac

# ---- tools, from Debian's packages ----
tools=(hyperfine valgrind time gnuplot-nox libbenchmark-dev luajit lua-cjson libdeflate-dev lua5.4)
corpus_packages=(lua-argparse lua-dkjson lua-inspect lua-unit lua-markdown lua-penlight)
missing=()
for p in "${tools[@]}" "${corpus_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "bench: installing ${missing[*]}"
    as_root=()
    [ "$(id -u)" = 0 ] || as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -q > /dev/null
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null
fi

# ---- the programs under test ----
build=${ZEMBLOR_BENCH_BUILD:-build-bench}
case "$build" in /*) ;; *) build=$root/$build ;; esac
work=$(mktemp -d /tmp/zemblor-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
{ cmake --preset bench -B "$build" && cmake --build "$build" -j "$(nproc)"; } > "$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; echo "bench: the build failed" >&2; exit 1; }
dist=$build/dist
zemblor=$dist/zemblor
stub=$dist/runtime-console
stub54=$dist/runtime-console-lua5.4
floor=$build/packer_floor
# The engine's own start-up reads these; neither side may see them.
unset LUA_PATH LUA_CPATH LUA_INIT LUA_PATH_5_4 LUA_CPATH_5_4 LUA_INIT_5_4

if [ "$tiny" = 1 ]; then
    results=$root/bench/results/tiny.txt
    plot=$root/bench/results/tiny-startup.png
    hello_runs=(--runs 1)
    chain_runs=(--runs 1)
    plot_runs=(--runs 1)
    pack_runs=(--runs 1)
    chain_count=3
    plot_counts=(1 2 3)
    blob_count=2
    blob_bytes=65536
    memory_runs=1
    floor_flags=(--benchmark_min_time=0.001 --benchmark_repetitions=1)
    corpus_limit=5
    many_counts=(10 100 1000)
else
    results=$root/bench/results/latest.txt
    plot=$root/bench/startup.png
    hello_runs=(--warmup 30 --runs 300)
    chain_runs=(--warmup 5 --runs 60)
    plot_runs=(--warmup 3 --runs 20)
    pack_runs=(--warmup 3 --runs 30)
    chain_count=100
    plot_counts=(1 10 50 100 200 500)
    # 25 modules of 2 MiB of incompressible bytes: 50 MiB of chunks.
    blob_count=25
    blob_bytes=2097152
    memory_runs=11
    floor_flags=(--benchmark_repetitions=10 --benchmark_report_aggregates_only=true)
    corpus_limit=100000
    many_counts=(100 1000 10000)
fi
mkdir -p "$(dirname "$results")"

fail() {
    echo "bench: $*" >&2
    exit 1
}

# wall DIR COMMAND: runs COMMAND in DIR under hyperfine and sets median and
# fastest to its median and its fastest wall time, in ms.
wall() {
    local dir=$1
    shift
    (cd "$dir" && hyperfine -N --style none "${runs_now[@]}" --export-csv "$work/hyperfine.csv" \
        "$*" > /dev/null 2> "$work/hyperfine.err") ||
        { cat "$work/hyperfine.err" >&2; fail "hyperfine failed on: $*"; }
    median=$(awk -F, 'NR == 2 { printf "%.3f", $4 * 1000 }' "$work/hyperfine.csv")
    fastest=$(awk -F, 'NR == 2 { printf "%.3f", $7 * 1000 }' "$work/hyperfine.csv")
}

# instructions DIR COMMAND: the instructions COMMAND executes (callgrind).
instructions() {
    local dir=$1
    shift
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        "$@" > /dev/null 2> "$work/valgrind.txt") || fail "valgrind failed on: $*"
    awk '/Collected :/ { print $NF }' "$work/valgrind.txt"
}

# peak_memory DIR COMMAND: the median peak resident set size, in KiB.
peak_memory() {
    local dir=$1 i
    shift
    for ((i = 0; i < memory_runs; i++)); do
        (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null) ||
            fail "failed: $*"
        awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# verdict RATIO GOAL: whether a ratio meets its goal (not judged when tiny).
verdict() {
    if [ "$tiny" = 1 ]; then
        echo "not judged (tiny)"
    else
        awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "meets" : "MISSES") " the goal <= " g "x" }'
    fi
}

# expect DIR OUTPUT COMMAND: COMMAND must run and print OUTPUT.
expect() {
    local dir=$1 want=$2 got
    shift 2
    got=$(cd "$dir" && "$@") || fail "failed: $*"
    [ "$got" = "$want" ] || fail "$*: printed '$got', expected '$want'"
}

# make_chain DIR COUNT: the chain program as sources (DIR/src), packed
# (DIR/app) and as bytecode files of `luajit -b -s` (DIR/bc).
make_chain() {
    local dir=$1 count=$2 f
    mkdir -p "$dir/src" "$dir/bc/mods"
    luajit bench/gen_program.lua chain "$dir/src" "$count"
    (cd "$dir/src" && "$zemblor" -q -b "$stub" -o ../app -f scripts.txt) || fail "packing failed"
    while read -r f; do
        (cd "$dir/src" && luajit -b -s "$f" "../bc/$f") || fail "luajit -b failed on $f"
    done < "$dir/src/scripts.txt"
    expect "$dir/src" "$count modules" luajit main.lua
    expect "$dir/bc" "$count modules" luajit main.lua
    expect "$dir/src" "$count modules" ../app
}

out=$work/results.txt
say() { echo "$*" | tee -a "$out"; }

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
say "zemblor benchmarks ($([ "$tiny" = 1 ] && echo "tiny sizes, one run each" || echo "full run"))"
say "date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit: $(git rev-parse --short HEAD 2>/dev/null || echo none)$(git diff --quiet HEAD -- runtime CMakeLists.txt cmake 2>/dev/null || echo ' (runtime changed since)')"
say "machine: $(nproc) cores, ${cpu:-unknown CPU}, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
say "engine: $(luajit -v | cut -d' ' -f1-2), $(hyperfine --version), $(valgrind --version)"
say "stub: $(stat -c %s "$stub") bytes, linked dynamically to: $(ldd "$stub" | awk '$1 !~ /^linux-vdso|^\/lib64/ { printf "%s ", $1 }')"
say ""

# ---- a: hello ----
mkdir -p "$work/hello"
luajit bench/gen_program.lua hello "$work/hello"
(cd "$work/hello" && "$zemblor" -q -b "$stub" -o hello main.lua) || fail "packing hello failed"
expect "$work/hello" hello ./hello
expect "$work/hello" hello luajit main.lua
a_ins_packed=$(instructions "$work/hello" ./hello)
a_ins_luajit=$(instructions "$work/hello" luajit main.lua)
runs_now=("${hello_runs[@]}")
wall "$work/hello" ./hello
a_wall_packed=$median a_fast_packed=$fastest
wall "$work/hello" luajit main.lua
a_wall_luajit=$median a_fast_luajit=$fastest
a_ins=$(ratio "$a_ins_packed" "$a_ins_luajit")
a_wall=$(ratio "$a_wall_packed" "$a_wall_luajit")
say "a  hello, packed against luajit hello.lua"
say "   instructions: packed $a_ins_packed, luajit $a_ins_luajit: ${a_ins}x, $(verdict "$a_ins" 0.9)"
say "   wall (median): packed $a_wall_packed ms, luajit $a_wall_luajit ms: ${a_wall}x, $(verdict "$a_wall" 0.9)"
say "   wall (fastest run): packed $a_fast_packed ms, luajit $a_fast_luajit ms: $(ratio "$a_fast_packed" "$a_fast_luajit")x"
say ""

# ---- b: a chain of modules ----
make_chain "$work/chain" "$chain_count"
b_ins_packed=$(instructions "$work/chain/src" ../app)
b_ins_source=$(instructions "$work/chain/src" luajit main.lua)
b_ins_bc=$(instructions "$work/chain/bc" luajit main.lua)
runs_now=("${chain_runs[@]}")
wall "$work/chain/src" ../app
b_wall_packed=$median b_fast_packed=$fastest
wall "$work/chain/src" luajit main.lua
b_wall_source=$median b_fast_source=$fastest
wall "$work/chain/bc" luajit main.lua
b_wall_bc=$median b_fast_bc=$fastest
say "b  $chain_count modules of $(wc -l < "$work/chain/src/mods/m001.lua") lines in chains of require, packed against luajit"
say "   sources $(cat "$work"/chain/src/mods/*.lua | wc -c) bytes, bytecode files $(cat "$work"/chain/bc/mods/*.lua | wc -c) bytes, packed payload $(($(stat -c %s "$work/chain/app") - $(stat -c %s "$stub"))) bytes"
say "   instructions: packed $b_ins_packed, sources $b_ins_source, bytecode files $b_ins_bc"
r=$(ratio "$b_ins_packed" "$b_ins_source")
say "     against the sources: ${r}x, $(verdict "$r" 0.12)"
r=$(ratio "$b_ins_packed" "$b_ins_bc")
say "     against the bytecode files: ${r}x, $(verdict "$r" 1.0)"
say "   wall (median): packed $b_wall_packed ms, sources $b_wall_source ms, bytecode files $b_wall_bc ms"
r=$(ratio "$b_wall_packed" "$b_wall_source")
say "     against the sources: ${r}x, $(verdict "$r" 0.12)"
r=$(ratio "$b_wall_packed" "$b_wall_bc")
say "     against the bytecode files: ${r}x, $(verdict "$r" 1.0)"
say "   wall (fastest run): packed $b_fast_packed ms, sources $b_fast_source ms, bytecode files $b_fast_bc ms:"
say "     $(ratio "$b_fast_packed" "$b_fast_source")x against the sources, $(ratio "$b_fast_packed" "$b_fast_bc")x against the bytecode files"
say ""

# ---- start-up time against module count (the plot) ----
runs_now=("${plot_runs[@]}")
data=$work/startup.dat
echo "# modules packed_ms source_ms bytecode_ms" > "$data"
say "start-up wall time (median, ms) against module count:"
say "   modules   packed   sources  bytecode"
for n in "${plot_counts[@]}"; do
    make_chain "$work/plot-$n" "$n"
    wall "$work/plot-$n/src" ../app
    p=$median
    wall "$work/plot-$n/src" luajit main.lua
    s=$median
    wall "$work/plot-$n/bc" luajit main.lua
    c=$median
    echo "$n $p $s $c" >> "$data"
    say "$(printf '   %7s %8s %9s %9s' "$n" "$p" "$s" "$c")"
    rm -rf "$work/plot-$n"
done
gnuplot -e "datafile='$data'; outfile='$plot'; title='$(nproc) cores, ${cpu:-unknown CPU}'" \
    bench/startup.gp || fail "gnuplot failed"
say ""

# ---- c: peak memory with 50 MiB of modules never required ----
mkdir -p "$work/memory/blob"
luajit bench/gen_program.lua hello "$work/memory"
for ((i = 1; i <= blob_count; i++)); do
    # A long string of random bytes without NUL, CR, LF or ']': the dump
    # holds it unchanged and deflate cannot shrink it.
    head -c $((blob_bytes * 2)) /dev/urandom | tr -d '\000\n\r]' > "$work/random"
    {
        printf 'return [=['
        head -c "$blob_bytes" "$work/random"
        printf ']=]\n'
    } > "$work/memory/blob/b$i.lua"
    echo "blob/b$i.lua" >> "$work/memory/scripts.txt"
done
(cd "$work/memory" && "$zemblor" -q -b "$stub" -o big -f scripts.txt && "$zemblor" -q -b "$stub" -o small main.lua) ||
    fail "packing the memory programs failed"
expect "$work/memory" hello ./big
expect "$work/memory" hello ./small
c_big=$(peak_memory "$work/memory" ./big)
c_small=$(peak_memory "$work/memory" ./small)
c=$(ratio "$c_big" "$c_small")
say "c  peak memory (median maximum resident set size), $blob_count modules never required against none"
say "   payload $(($(stat -c %s "$work/memory/big") - $(stat -c %s "$stub"))) bytes: $c_big KiB, tiny program: $c_small KiB: ${c}x, $(verdict "$c" 1.05)"
say ""

# ---- d: packer throughput on real scripts ----
mkdir -p "$work/corpus"
for p in "${corpus_packages[@]}"; do
    dpkg -L "$p" | grep '^/usr/share/lua/5\.1/.*\.lua$' || true
done | sort | sed 's|^/usr/share/lua/5\.1/||' > "$work/corpus/all.txt"
# Reads the whole list (no early close of a pipe under pipefail).
awk -v n="$corpus_limit" 'NR <= n' "$work/corpus/all.txt" > "$work/corpus/scripts.txt"
[ -s "$work/corpus/scripts.txt" ] || fail "no corpus scripts under /usr/share/lua/5.1"
(cd /usr/share/lua/5.1 && xargs cp --parents -t "$work/corpus") < "$work/corpus/scripts.txt"
d_files=$(wc -l < "$work/corpus/scripts.txt")
d_bytes=$(cd "$work/corpus" && xargs cat < scripts.txt | wc -c)
runs_now=("${pack_runs[@]}")
# floor: the median time of packer_floor on the corpus, in ms.
floor_time() {
    (cd "$work/corpus" && "$floor" "${floor_flags[@]}" --benchmark_format=csv scripts.txt \
        > "$work/floor.csv" 2> "$work/floor.err") || { cat "$work/floor.err" >&2; fail "packer_floor failed"; }
    # The median of the repetitions (the only row when there is one run).
    awk -F, '/^"?packer_floor(_median)?"?,/ { v = $3 } END { printf "%.3f", v }' "$work/floor.csv"
}
wall "$work/corpus" "$zemblor" -q -b "$stub" -o "$work/corpus-app" -f scripts.txt
d_packer=$median
d_floor=$(floor_time)
d=$(ratio "$d_packer" "$d_floor")
say "d  packer throughput on $d_files scripts ($d_bytes bytes) of: ${corpus_packages[*]}"
say "   zemblor (median wall) $d_packer ms, in-process floor (median) $d_floor ms: ${d}x, $(verdict "$d" 1.1)"
say "   throughput: zemblor $(awk -v b="$d_bytes" -v t="$d_packer" 'BEGIN { printf "%.1f", b / t / 1000 }') MB/s of source, floor $(awk -v b="$d_bytes" -v t="$d_floor" 'BEGIN { printf "%.1f", b / t / 1000 }') MB/s"
# Diagnostic, no goal: both again with glibc's heap trimming held off. Each
# script's deflateInit takes about 260 KiB that deflateEnd gives back; by
# default glibc returns it to the system every time (brk) and the next
# script faults the pages in anew, on both sides.
export GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=1048576
wall "$work/corpus" "$zemblor" -q -b "$stub" -o "$work/corpus-app" -f scripts.txt
d_packer_kept=$median
d_floor_kept=$(floor_time)
unset GLIBC_TUNABLES
say "   with the heap kept (GLIBC_TUNABLES trim_threshold, top_pad; diagnostic): zemblor $d_packer_kept ms, floor $d_floor_kept ms: $(ratio "$d_packer_kept" "$d_floor_kept")x"

# ---- e: what a user ships for a packed hello ----
hello_payload=$(($(stat -c %s "$work/hello/hello") - $(stat -c %s "$stub")))
say "e  bytes shipped for a packed hello (payload $hello_payload bytes, from the Linux packer: a Windows packer writes as many)"
say "   Linux x86-64: $(stat -c %s "$work/hello/hello") bytes, one file; needs only: $(ldd "$work/hello/hello" | awk '$1 !~ /^linux-vdso|^\/lib64/ { printf "%s ", $1 }')"
for tree in build-windows:i686 build-windows64:x86_64; do
    windist=$root/${tree%%:*}/dist
    if [ -s "$windist/runtime-console.exe" ] && [ -s "$windist/lua51.dll" ]; then
        e_stub=$(stat -c %s "$windist/runtime-console.exe")
        e_dll=$(stat -c %s "$windist/lua51.dll")
        e=$((e_stub + hello_payload))
        goal="" dll_goal=""
        if [ "${tree#*:}" = i686 ]; then
            goal=", $(awk -v e="$e" 'BEGIN { print (e <= 655360 ? "meets" : "MISSES") " the goal <= 655360 bytes (640 KiB)" }')"
        fi
        dll_goal=", $(awk -v e="$e_dll" 'BEGIN { print (e <= 16384 ? "meets" : "MISSES") " the goal <= 16384 bytes (16 KiB)" }')"
        say "   Windows ${tree#*:}: one file, runtime-console.exe $e_stub + payload $hello_payload = $e bytes$goal"
        say "   Windows ${tree#*:}: the forwarder lua51.dll for C modules, $e_dll bytes$dll_goal"
    else
        say "   Windows ${tree#*:}: NOT MEASURED: no Windows build in ${tree%%:*}/ (scripts/test.sh builds it)"
    fi
done
# Linux on arm64: its stub and the same payload (the arm64 engine's dumps are
# the x86-64 engine's).
if [ -s "$root/build-aarch64/dist/runtime-console" ]; then
    e_stub=$(stat -c %s "$root/build-aarch64/dist/runtime-console")
    say "   Linux arm64: one file, runtime-console $e_stub + payload $hello_payload = $((e_stub + hello_payload)) bytes"
else
    say "   Linux arm64: NOT MEASURED: no arm64 build in build-aarch64/ (scripts/test.sh builds it)"
fi
say ""

# ---- f: start-up instructions against the number of embedded modules ----
say "f  start-up instructions of a packed hello against the modules it carries and never requires"
say "   modules  instructions"
for n in "${many_counts[@]}"; do
    mkdir -p "$work/many-$n"
    luajit bench/gen_program.lua many "$work/many-$n" "$n"
    (cd "$work/many-$n" && "$zemblor" -q -b "$stub" -o app -f scripts.txt) || fail "packing $n modules failed"
    expect "$work/many-$n" hello ./app
    f_ins[$n]=$(instructions "$work/many-$n" ./app)
    say "$(printf '   %7s %13s' "$n" "${f_ins[$n]}")"
    rm -rf "$work/many-$n"
done
f_from=${many_counts[1]} f_to=${many_counts[2]}
f=$(awk -v a="${f_ins[$f_from]}" -v b="${f_ins[$f_to]}" -v m="$f_from" -v n="$f_to" \
    'BEGIN { printf "%.0f", (b - a) / (n - m) }')
if [ "$tiny" = 1 ]; then
    f_verdict="not judged (tiny)"
else
    f_verdict=$(awk -v f="$f" 'BEGIN { print (f <= 300 ? "meets" : "MISSES") " the goal <= 300" }')
fi
say "   per module between $f_from and $f_to: $f instructions, $f_verdict"
say ""

# ---- g: a C module from inside the program, against from disk ----
cjson_dir=/usr/lib/x86_64-linux-gnu/lua/5.1
mkdir -p "$work/cmodule"
printf 'local cjson = require("cjson")\nprint(cjson.encode({1, 2, 3}))\n' > "$work/cmodule/main.lua"
(cd "$work/cmodule" && "$zemblor" -q -b "$stub" -o inside --root "$cjson_dir" main.lua "$cjson_dir/cjson.so" &&
    "$zemblor" -q -b "$stub" -o ondisk main.lua) || fail "packing the cjson programs failed"
expect "$work/cmodule" "[1,2,3]" ./inside
expect "$work/cmodule" "[1,2,3]" env LUA_CPATH="$cjson_dir/?.so" ./ondisk
g_inside=$(instructions "$work/cmodule" ./inside)
g_disk=$(LUA_CPATH="$cjson_dir/?.so" instructions "$work/cmodule" ./ondisk)
g=$(ratio "$g_inside" "$g_disk")
say "g  a program requiring lua-cjson ($(stat -L -c %s "$cjson_dir/cjson.so") bytes): cjson.so inside it, against from disk"
say "   inside $g_inside, from disk $g_disk instructions: ${g}x, $(verdict "$g" 1.2)"
# Diagnostic: one inflate of the chunk as the packer wrote it (level 9),
# and of the same bytes stored in a zlib stream without compression.
cat > "$work/cmodule/inflate.c" << 'EOF_C'
#include <libdeflate.h>
#include <zlib.h>
#include <stdio.h>
#include <stdlib.h>
static unsigned char in[1 << 24], packed[1 << 24], out[1 << 24];
int main(int argc, char **argv)
{
    FILE *f = fopen(argv[1], "rb");
    size_t n = fread(in, 1, sizeof in, f), length;
    uLongf size = sizeof packed;
    int runs = atoi(argv[3]), i;
    struct libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    fclose(f);
    compress2(packed, &size, in, n, atoi(argv[2]));
    for (i = 0; i < runs; i++)
        libdeflate_zlib_decompress(d, packed, size, out, sizeof out, &length);
    return 0;
}
EOF_C
cc -O2 -o "$work/cmodule/inflate" "$work/cmodule/inflate.c" -l:libdeflate.a -lz || fail "building the inflate probe failed"
for level in 9 0; do
    one=$(instructions "$work/cmodule" ./inflate "$cjson_dir/cjson.so" "$level" 1)
    none=$(instructions "$work/cmodule" ./inflate "$cjson_dir/cjson.so" "$level" 0)
    say "   diagnostic: inflating the library compressed at level $level costs $((one - none)) instructions"
done
say ""

# ---- h: Lua 5.4 ----
mkdir -p "$work/hello54"
luajit bench/gen_program.lua hello "$work/hello54"
(cd "$work/hello54" && "$zemblor" -q -b "$stub54" -o hello main.lua) || fail "packing the 5.4 hello failed"
expect "$work/hello54" hello ./hello
expect "$work/hello54" hello lua5.4 main.lua
h_ins_packed=$(instructions "$work/hello54" ./hello)
h_ins_lua=$(instructions "$work/hello54" lua5.4 main.lua)
h=$(ratio "$h_ins_packed" "$h_ins_lua")
say "h  Lua 5.4 ($(lua5.4 -v | cut -d' ' -f1-2)): stub runtime-console-lua5.4 $(stat -c %s "$stub54") bytes, packed hello $(stat -c %s "$work/hello54/hello") bytes"
say "   hello, instructions: packed $h_ins_packed, lua5.4 hello.lua $h_ins_lua: ${h}x, $(verdict "$h" 0.60)"
# The modules of b, packed for 5.4 and as bytecode files of `luac5.4 -s`.
chain54=$work/chain54
mkdir -p "$chain54/src" "$chain54/bc/mods"
luajit bench/gen_program.lua chain "$chain54/src" "$chain_count"
(cd "$chain54/src" && "$zemblor" -q -b "$stub54" -o ../app -f scripts.txt) || fail "packing the 5.4 modules failed"
while read -r f; do
    (cd "$chain54/src" && luac5.4 -s -o "../bc/$f" "$f") || fail "luac5.4 failed on $f"
done < "$chain54/src/scripts.txt"
expect "$chain54/src" "$chain_count modules" lua5.4 main.lua
expect "$chain54/bc" "$chain_count modules" lua5.4 main.lua
expect "$chain54/src" "$chain_count modules" ../app
h_ins_packed=$(instructions "$chain54/src" ../app)
h_ins_bc=$(instructions "$chain54/bc" lua5.4 main.lua)
h=$(ratio "$h_ins_packed" "$h_ins_bc")
say "   $chain_count modules (as b), instructions: packed $h_ins_packed, lua5.4 on luac5.4 -s files $h_ins_bc: ${h}x, $(verdict "$h" 1.10)"
say ""

cp "$out" "$results"
echo "bench: figures in ${results#"$root"/}, plot in ${plot#"$root"/}"
