// Lua 5.4's side of compiling: the packer's engine for --engine lua5.4.
// Compiled with `-include lua54_names.h` (cmake/lua54_packer.cmake): the
// calls below reach the renamed 5.4 engine, not LuaJIT.
//
// 5.4 writes a function's constants in the order the compiler met them,
// whatever the state has interned before, and lua_dump strips by itself:
// the state needs no library and no stopped collector for the same source
// to give the same bytes.
#include "compile_engine.hpp"

#include <lua.hpp>

#include <string>
#include <string_view>

namespace {

lua_State* open_state()
{
    return luaL_newstate();
}

void close_state(lua_State* L)
{
    lua_close(L);
}

void collect(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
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

// The dump goes onto the stack as a string, where the caller reads it
// until restore() drops it.
int push_dump(lua_State* L, bool strip)
{
    std::string dump;
    if (lua_dump(L, append_to_string, &dump, strip ? 1 : 0) != 0) {
        lua_pushliteral(L, "not enough memory to dump the compiled script");
        return compile_dump_failed;
    }
    lua_pushlstring(L, dump.data(), dump.size());
    return compile_ok;
}

int compile(lua_State* L, const char* path, bool strip, const char** text, std::size_t* length,
            std::string* full_dump)
{
    int status = compile_ok;
    if (luaL_loadfile(L, path) != LUA_OK) {
        status = compile_load_failed;
    } else {
        if (full_dump != nullptr) {
            full_dump->clear();
            if (lua_dump(L, append_to_string, full_dump, 0) != 0)
                full_dump->clear();
        }
        status = push_dump(L, strip);
    }
    *text = lua_tolstring(L, -1, length);
    return status;
}

int compile_text(lua_State* L, std::string_view source, const char* chunk_name, bool strip,
                 const char** text, std::size_t* length)
{
    int status = compile_load_failed;
    if (luaL_loadbuffer(L, source.data(), source.size(), chunk_name) == LUA_OK)
        status = push_dump(L, strip);
    *text = lua_tolstring(L, -1, length);
    return status;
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

extern const CompileEngine lua54_engine;
const CompileEngine lua54_engine = {open_state, close_state, collect, compile, compile_text, stack_top,
                                   restore};
