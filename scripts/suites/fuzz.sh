#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer),
# makes seed corpora from real packer output and runs every target.
#   scripts/suites/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
# Needs the native build in build/ (scripts/build.sh linux).
set -euo pipefail
. "$(dirname "$0")/../lib/common.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${1:-60}

bash scripts/build.sh fuzz > build-fuzz.log 2>&1 ||
    { cat build-fuzz.log; exit 1; }

seeds=$root/build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{executable,inflate,script_list,resources,library}
make_work_dir
printf 'BASE' > "$work/base"
zemblor=$root/build/dist/zemblor
(cd examples/greeter && "$zemblor" -q -b "$work/base" -o "$seeds/executable/greeter" main.lua lib/greeting.lua)
(cd runtime && "$zemblor" -q -b "$work/base" -o "$seeds/executable/loader" loader.lua)
(cd tests/fuzz && "$zemblor" -q -g -b "$work/base" -o "$seeds/executable/seeds" make_seeds.lua)
# A signed Windows program: a PE header, the payload, a certificate table.
luajit tests/fuzz/make_signed_seed.lua base "$work/pe-base"
(cd examples/greeter && "$zemblor" -q -b "$work/pe-base" -o "$work/unsigned" main.lua lib/greeting.lua)
luajit tests/fuzz/make_signed_seed.lua sign "$work/unsigned" "$seeds/executable/signed"
for f in "$seeds"/executable/*; do
    luajit tests/fuzz/make_seeds.lua "$f" "$seeds/inflate"
done
# Windows program files with resource trees, and .ico files.
luajit tests/fuzz/make_resource_seeds.lua "$work/small.exe" "$seeds/resources/small.ico"
cp "$work/small.exe" "$seeds/resources/no-resources.exe"
printf '<assembly><x level="a"/></assembly>' > "$work/seed.manifest"
(cd examples/greeter && "$zemblor" -q -b "$work/small.exe" -o "$seeds/resources/resources.exe" \
    --icon "$seeds/resources/small.ico" --manifest "$work/seed.manifest" --file-version 1.2 \
    --company-name seed main.lua)
# C modules: Debian's shared libraries and, where the Windows trees are
# built, the DLLs of their suites; a program that carries some, for the
# listing's and the directory's targets.
cp /usr/lib/x86_64-linux-gnu/lua/5.1/cjson.so /usr/lib/x86_64-linux-gnu/lua/5.1/ssl.so "$seeds/library/"
for dll in build-windows/c-modules/*.dll build-windows64/c-modules/*.dll \
        build-windows/c-modules/*/*.dll build-windows64/c-modules/*/*.dll; do
    if [ -s "$dll" ]; then
        cp "$dll" "$seeds/library/${dll//\//-}"
    fi
done
"$zemblor" -q -b "$root/build/dist/runtime-console" -o "$seeds/executable/c-modules" \
    --root /usr/lib/x86_64-linux-gnu/lua/5.1 examples/greeter/main.lua /usr/lib/x86_64-linux-gnu/lua/5.1/cjson.so
# A program with data files, and its data index for the index's target.
mkdir -p "$seeds/data_index"
(cd examples/greeter && "$zemblor" -q -b "$work/base" -o "$seeds/executable/data" --data lib \
    --data main.lua=copies/main.lua main.lua)
luajit tests/fuzz/make_data_seed.lua "$seeds/executable/data" "$seeds/data_index/greeter"
printf 'main.lua\n# comment\n;other\n\n\tlib/a.lua  \r\n' > "$seeds/script_list/list1"
printf '%0600d\nx.lua' 0 > "$seeds/script_list/long"
mkdir -p "$seeds/path_pattern"
printf '*/[!a-c]?.lua\0vendor/x/d1.lua' > "$seeds/path_pattern/pattern"
printf './src/\0src\\app/../x.lua' > "$seeds/path_pattern/root"

# Dumps of both frame layouts, with and without debug information.
mkdir -p "$seeds/dump_requires"
for f in examples/greeter/main.lua tests/fuzz/make_seeds.lua; do
    luajit -b -t raw -g "$f" "$seeds/dump_requires/$(basename "$f" .lua)-gc64-g"
    luajit -b -t raw -s "$f" "$seeds/dump_requires/$(basename "$f" .lua)-gc64-s"
    LUA_PATH="/usr/share/luajit-2.1.0-beta3/?.lua" build/packer-engine-32bit/luajit -b -t raw -g "$f" \
        "$seeds/dump_requires/$(basename "$f" .lua)-32-g"
done

status=0
for target in directory executable inflate script_list list_program path_pattern resources library dump_requires \
        data_index; do
    corpus=build-fuzz/corpus/$target
    mkdir -p "$corpus"
    seed_dir=$seeds/$target
    case $target in directory | list_program) seed_dir=$seeds/executable ;; esac
    echo "== fuzz_$target for ${seconds}s"
    if ! build-fuzz/fuzz_$target -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix=build-fuzz/crash-$target- "$corpus" "$seed_dir" > "build-fuzz/$target.log" 2>&1; then
        tail -40 "build-fuzz/$target.log"
        status=1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "build-fuzz/$target.log" || true
done
exit $status
