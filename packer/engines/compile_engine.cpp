// One engine's side of compiling. Compiled once for each engine the packer
// links: LuaJIT (GC64, and on x86-64 a renamed one without GC64) and Lua
// 5.4; for a renamed engine with `-include` of its names header, so that the
// engine calls below reach that engine. COMPILE_ENGINE names the one object
// this file defines; everything else stays inside it. The engines differ
// only in how a state is made ready and how a function is dumped stripped
// (prepare_state, push_dump).
#include "compile_engine.hpp"

#include <lua.hpp>

#include <string>
#include <string_view>

namespace {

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

#if LUA_VERSION_NUM >= 504

// 5.4 writes a function's constants in the order the compiler met them,
// whatever the state has interned before, and lua_dump strips by itself:
// the state needs no library and no stopped collector for the same source
// to give the same bytes.
bool prepare_state(lua_State*)
{
    return true;
}

void collect(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
}

int dump_function(lua_State* L, std::string& dump, bool strip)
{
    return lua_dump(L, append_to_string, &dump, strip ? 1 : 0);
}

// The dump of the function on top goes onto the stack as a string, where
// the caller reads it until restore() drops it.
int push_dump(lua_State* L, bool strip)
{
    std::string dump;
    if (dump_function(L, dump, strip) != 0) {
        lua_pushliteral(L, "not enough memory to dump the compiled script");
        return compile_dump_failed;
    }
    lua_pushlstring(L, dump.data(), dump.size());
    return compile_ok;
}

#else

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
// is made again. string.dump, which strips, stays on the stack.
bool prepare_state(lua_State* L)
{
    lua_gc(L, LUA_GCSTOP, 0);
    if (lua_cpcall(L, open_string_library, nullptr) != 0)
        return false;
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    lua_getfield(L, -1, "dump");
    return true;
}

// A full collection, after which the collector stays stopped.
void collect(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
}

int dump_function(lua_State* L, std::string& dump, bool)
{
    return lua_dump(L, append_to_string, &dump);
}

// string.dump, below the function on top, called with it and the strip
// flag; its result, or its error, stays on the stack.
int push_dump(lua_State* L, bool strip)
{
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_pushboolean(L, strip);
    return lua_pcall(L, 2, 1, 0) != 0 ? compile_dump_failed : compile_ok;
}

#endif

lua_State* open_state()
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return nullptr;
    if (!prepare_state(L)) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

void close_state(lua_State* L)
{
    lua_close(L);
}

// Dumps the function that a load left on top, or keeps the load's message
// when status is not compile_ok. With full_dump, the function's dump with
// its debug information goes there too, written straight into it: no
// string is made in the state.
int dump_loaded(lua_State* L, int status, bool strip, const char** text, std::size_t* length,
                std::string* full_dump)
{
    if (status == compile_ok) {
        if (full_dump != nullptr) {
            full_dump->clear();
            if (dump_function(L, *full_dump, false) != 0)
                full_dump->clear();
        }
        status = push_dump(L, strip);
    }
    *text = lua_tolstring(L, -1, length);
    return status;
}

int compile(lua_State* L, const char* path, bool strip, const char** text, std::size_t* length,
            std::string* full_dump)
{
    int status = luaL_loadfile(L, path) != 0 ? compile_load_failed : compile_ok;
    return dump_loaded(L, status, strip, text, length, full_dump);
}

int compile_text(lua_State* L, std::string_view source, const char* chunk_name, bool strip,
                 const char** text, std::size_t* length)
{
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
