// The floor of the packer's work, done in one process: for every file of a
// corpus, load it, dump it stripped (string.dump(f, true)) and deflate the
// dump at level 9 into one zlib stream. Nothing else: no base to copy, no
// output file, no module directory, no report. bench/run.sh compares the
// packer's wall time on the same corpus against this.
//
//   packer_floor [benchmark flags...] CORPUS_LIST
//
// CORPUS_LIST names one script a line, relative to the current folder.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus;

void pack_floor(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    lua_getfield(L, -1, "dump");
    const int top = lua_gettop(L);

    std::vector<Bytef> out;
    std::size_t dumped = 0;
    std::size_t compressed = 0;
    for (auto _ : state) {
        dumped = 0;
        compressed = 0;
        for (const auto& path : corpus) {
            lua_pushvalue(L, top);
            if (luaL_loadfile(L, path.c_str()) != 0) {
                state.SkipWithError(lua_tostring(L, -1));
                lua_close(L);
                return;
            }
            lua_pushboolean(L, 1);
            lua_call(L, 2, 1);
            std::size_t length = 0;
            const char* dump = lua_tolstring(L, -1, &length);
            // The same stream as the packer's: deflateInit at level 9, one
            // deflate call with Z_FINISH into a buffer of the bound's size.
            uLongf size = compressBound(static_cast<uLong>(length));
            if (out.size() < size)
                out.resize(size);
            if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(dump),
                          static_cast<uLong>(length), 9) != Z_OK) {
                state.SkipWithError("deflate failed");
                lua_close(L);
                return;
            }
            dumped += length;
            compressed += size;
            lua_settop(L, top);
        }
        benchmark::DoNotOptimize(compressed);
    }
    state.counters["files"] = static_cast<double>(corpus.size());
    state.counters["dump_bytes"] = static_cast<double>(dumped);
    state.counters["zlib_bytes"] = static_cast<double>(compressed);
    lua_close(L);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fputs("usage: packer_floor [benchmark flags...] CORPUS_LIST\n", stderr);
        return 1;
    }
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty())
            corpus.push_back(line);
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "packer_floor: no scripts in %s\n", argv[1]);
        return 1;
    }
    benchmark::RegisterBenchmark("packer_floor", pack_floor)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
