// The few calls in which the two engines the stubs are built with differ:
// LuaJIT, with the Lua 5.1 API, and Lua 5.4. Every user of the Lua API in
// the runtime and the platform layer calls these, and is otherwise written
// in the API the two share; with LuaJIT each compiles to the very call it
// stands for.
#pragma once

#include "../payload/dump_engine.hpp"

#include <lua.hpp>

#include <cstdint>

namespace engine_api {

#if LUA_VERSION_NUM >= 504
inline constexpr payload::DumpEngine own_engine = payload::DumpEngine::lua54;
#else
inline constexpr payload::DumpEngine own_engine = payload::DumpEngine::luajit;
#endif

// Calls function in protected mode with data as its one argument, a light
// userdata (NULL when none is given); 0, or the status with the error value
// on the stack. Takes no memory before the call is protected.
inline int call_protected(lua_State* L, lua_CFunction function, void* data = nullptr)
{
#if LUA_VERSION_NUM >= 504
    lua_pushcfunction(L, function);
    lua_pushlightuserdata(L, data);
    return lua_pcall(L, 1, 0, 0);
#else
    return lua_cpcall(L, function, data);
#endif
}

// Raises the error of a bad argument: "<type> expected, got <its type>".
inline int type_error(lua_State* L, int arg, const char* type)
{
#if LUA_VERSION_NUM >= 504
    return luaL_typeerror(L, arg, type);
#else
    return luaL_typerror(L, arg, type);
#endif
}

// Pushes the table of globals.
inline void push_globals(lua_State* L)
{
#if LUA_VERSION_NUM >= 504
    lua_pushglobaltable(L);
#else
    lua_pushvalue(L, LUA_GLOBALSINDEX);
#endif
}

// The table a full userdata (made by lua_newuserdata) keeps with it: its
// environment in LuaJIT, its first user value in 5.4.
inline void push_user_table(lua_State* L, int index)
{
#if LUA_VERSION_NUM >= 504
    lua_getiuservalue(L, index, 1);
#else
    lua_getfenv(L, index);
#endif
}

// Pops a table and makes it the one the userdata at index keeps.
inline void set_user_table(lua_State* L, int index)
{
#if LUA_VERSION_NUM >= 504
    lua_setiuservalue(L, index, 1);
#else
    lua_setfenv(L, index);
#endif
}

// Pushes a size or a position in a file: an integer in Lua 5.4, as its io
// library gives them; a number in LuaJIT, whose integers may be 32 bits.
inline void push_file_count(lua_State* L, std::uint64_t count)
{
#if LUA_VERSION_NUM >= 504
    lua_pushinteger(L, static_cast<lua_Integer>(count));
#else
    lua_pushnumber(L, static_cast<lua_Number>(count));
#endif
}

// Pushes the number a file's text gives (value: as strtod reads it): in
// Lua 5.4 an integer where the text is one, as its io.read("n") gives.
inline void push_read_number(lua_State* L, const char* text, double value)
{
#if LUA_VERSION_NUM >= 504
    if (lua_stringtonumber(L, text) != 0)
        return;
#else
    (void)text;
#endif
    lua_pushnumber(L, value);
}

// The field of the package table that holds require's searchers.
#if LUA_VERSION_NUM >= 504
inline constexpr const char* searchers_field = "searchers";
#else
inline constexpr const char* searchers_field = "loaders";
#endif

// Pushes a C closure of function with the n values on top as its upvalues
// that also keeps the table at index table, where kept_table_index(n)
// finds it while it runs: LuaJIT keeps it as the closure's environment;
// Lua 5.4, whose C functions have none, as one more upvalue after the n.
inline void push_closure_keeping(lua_State* L, lua_CFunction function, int n, int table)
{
#if LUA_VERSION_NUM >= 504
    lua_pushvalue(L, table);
    lua_pushcclosure(L, function, n + 1);
#else
    lua_pushcclosure(L, function, n);
    lua_pushvalue(L, table);
    lua_setfenv(L, -2);
#endif
}

// The pseudo-index of the table a running closure of n upvalues made by
// push_closure_keeping keeps.
inline int kept_table_index(int n)
{
#if LUA_VERSION_NUM >= 504
    return lua_upvalueindex(n + 1);
#else
    (void)n;
    return LUA_ENVIRONINDEX;
#endif
}

// Ends the program's state and gives status back: Lua 5.4 closes it, as
// lua5.4 does at the end of a run (finalizers run, pending to-be-closed
// variables are closed); LuaJIT's stubs leave it to the process's end.
inline int end_state(lua_State* L, int status)
{
#if LUA_VERSION_NUM >= 504
    lua_close(L);
#else
    (void)L;
#endif
    return status;
}

}  // namespace engine_api
