// Compiled against one engine's luaconf.h (see engine_defaults.hpp); for
// the renamed Lua 5.4 with `-include lua54_names.h`. ENGINE_DEFAULTS names
// the one object this file defines; everything else stays inside it, since
// the same names stand for another engine's calls in each copy.
#include "engine_defaults.hpp"

#include <lua.hpp>

#include <algorithm>

namespace {

void table_keys(lua_State* L, const char* field, std::vector<std::string>& names)
{
    lua_getfield(L, -1, field);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            lua_pop(L, 1);
            if (lua_type(L, -1) == LUA_TSTRING)
                names.emplace_back(lua_tostring(L, -1));
        }
    }
    lua_pop(L, 1);
}

int list_builtin_modules(lua_State* L)
{
    auto* names = static_cast<std::vector<std::string>*>(lua_touserdata(L, 1));
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        table_keys(L, "loaded", *names);
        table_keys(L, "preload", *names);
    }
    return 0;
}

// platform/engine_api.hpp's call_protected is an inline function of one
// name for every engine: two copies of it in one program, compiled against
// two engines, would be taken for one. This file's stays inside it.
int call_protected(lua_State* L, lua_CFunction function, void* data)
{
#if LUA_VERSION_NUM >= 504
    lua_pushcfunction(L, function);
    lua_pushlightuserdata(L, data);
    return lua_pcall(L, 1, 0, 0);
#else
    return lua_cpcall(L, function, data);
#endif
}

// A state of its own, closed at once: the state scripts are compiled in
// never sees these libraries.
std::vector<std::string> builtin_modules()
{
    std::vector<std::string> names;
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return names;
    if (call_protected(L, list_builtin_modules, &names) != 0)
        names.clear();
    lua_close(L);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

extern const EngineDefaults ENGINE_DEFAULTS;
const EngineDefaults ENGINE_DEFAULTS = {LUA_PATH_DEFAULT, LUA_CPATH_DEFAULT, builtin_modules};
