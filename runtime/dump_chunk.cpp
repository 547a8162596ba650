// Build-time host tool: compiles a Lua source file and writes its bytecode
// dump. It links an engine built for reproducible dumps with the frame mode
// of the runtime stubs' engine (see CMakeLists.txt), so the stubs load the
// dump and the same source always gives the same bytes.
//
//   dump_chunk SOURCE CHUNK_NAME OUTPUT
//
// The source is loaded under CHUNK_NAME and dumped with its debug
// information (lua_dump does not strip): a dump that keeps it carries the
// chunk name and every line number and local name, so the loaded chunk is
// the same function as the source text loaded under that name, minus the
// parse at every start-up. Built for each engine the stubs are made with:
// LuaJIT, and Lua 5.4, whose lua_dump takes the strip flag.
#include <lua.hpp>

#include <cstdio>
#include <string>

namespace {

int write_part(lua_State*, const void* p, std::size_t size, void* out)
{
    return std::fwrite(p, 1, size, static_cast<std::FILE*>(out)) == size ? 0 : 1;
}

bool read_file(const char* path, std::string& text)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: dump_chunk SOURCE CHUNK_NAME OUTPUT\n", stderr);
        return 1;
    }
    std::string source;
    if (!read_file(argv[1], source)) {
        std::fprintf(stderr, "dump_chunk: cannot read %s\n", argv[1]);
        return 1;
    }
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return 1;
    int status = 1;
    if (luaL_loadbuffer(L, source.data(), source.size(), argv[2]) != 0) {
        std::fprintf(stderr, "dump_chunk: %s\n", lua_tostring(L, -1));
    } else if (std::FILE* out = std::fopen(argv[3], "wb")) {
#if LUA_VERSION_NUM >= 504
        bool written = lua_dump(L, write_part, out, 0) == 0;
#else
        bool written = lua_dump(L, write_part, out) == 0;
#endif
        if (std::fclose(out) == 0 && written) {
            status = 0;
        } else {
            std::fprintf(stderr, "dump_chunk: cannot write %s\n", argv[3]);
            std::remove(argv[3]);
        }
    } else {
        std::fprintf(stderr, "dump_chunk: cannot create %s\n", argv[3]);
    }
    lua_close(L);
    return status;
}
