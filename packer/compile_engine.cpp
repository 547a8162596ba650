// One engine's side of compiling. Compiled once for each engine the packer
// links; for the renamed engine with `-include` of its names header, so that
// the engine calls below reach that engine. COMPILE_ENGINE names the one
// object this file defines; everything else stays inside it.
#include "compile_engine.hpp"

#include <lua.hpp>

#include <string>

namespace {

// Only the string library is opened, and the same way on every host: what
// a state has interned before a script is compiled decides the string IDs
// of the script's constants, and with them the order in which a table
// constructor's string keys are dumped. luaL_openlibs would also intern
// what differs between hosts and machines: the package library's paths
// (LUA_PATH, the program's folder on Windows), the jit library's CPU
// features.
int open_string_library(lua_State* L)
{
    lua_pushcfunction(L, luaopen_string);
    lua_pushstring(L, LUA_STRLIBNAME);
    lua_call(L, 1, 0);
    return 0;
}

// The collector is stopped before anything is interned and runs only at
// collect(): a string it freed mid-compilation would get a new ID when it
// is made again.
lua_State* open_state()
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return nullptr;
    lua_gc(L, LUA_GCSTOP, 0);
    if (lua_cpcall(L, open_string_library, nullptr) != 0) {
        lua_close(L);
        return nullptr;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    lua_getfield(L, -1, "dump");
    return L;
}

void close_state(lua_State* L)
{
    lua_close(L);
}

void collect(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
}

// Appends a part of a dump; nonzero stops the dump when memory runs out.
int append_to_string(lua_State*, const void* part, std::size_t size, void* data)
{
    try {
        static_cast<std::string*>(data)->append(static_cast<const char*>(part), size);
        return 0;
    } catch (...) {
        return 1;
    }
}

// Dumps the function that a load left on top (string.dump below it), or
// keeps the load's message when status is not compile_ok.
int dump_loaded(lua_State* L, int status, bool strip, const char** text, std::size_t* length,
                std::string* full_dump)
{
    if (status == compile_ok) {
        if (full_dump != nullptr) {
            full_dump->clear();
            if (lua_dump(L, append_to_string, full_dump) != 0)
                full_dump->clear();
        }
        lua_pushboolean(L, strip);
        if (lua_pcall(L, 2, 1, 0) != 0)
            status = compile_dump_failed;
    }
    *text = lua_tolstring(L, -1, length);
    return status;
}

int compile(lua_State* L, const char* path, bool strip, const char** text, std::size_t* length,
            std::string* full_dump)
{
    lua_pushvalue(L, -1);
    int status = luaL_loadfile(L, path) != 0 ? compile_load_failed : compile_ok;
    return dump_loaded(L, status, strip, text, length, full_dump);
}

int compile_text(lua_State* L, std::string_view source, const char* chunk_name, bool strip,
                 const char** text, std::size_t* length)
{
    lua_pushvalue(L, -1);
    int status = luaL_loadbuffer(L, source.data(), source.size(), chunk_name) != 0 ? compile_load_failed
                                                                                   : compile_ok;
    return dump_loaded(L, status, strip, text, length, nullptr);
}

int stack_top(lua_State* L)
{
    return lua_gettop(L);
}

void restore(lua_State* L, int top)
{
    lua_settop(L, top);
}

}  // namespace

extern const CompileEngine COMPILE_ENGINE;
const CompileEngine COMPILE_ENGINE = {open_state, close_state, collect, compile, compile_text, stack_top,
                                      restore};
