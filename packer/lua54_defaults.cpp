// Compiled against the renamed Lua 5.4 engine (`-include lua54_names.h`),
// with its luaconf.h: the defaults are those of Debian's lua5.4; on
// Windows those of its source built for Windows, "!" being the packer's
// own folder, as it is lua.exe's.
#include "lua54_defaults.hpp"

#include "engine_defaults.hpp"

#include <lua.hpp>

#include <algorithm>

std::string lua54_default_path()
{
    return with_own_folder(LUA_PATH_DEFAULT);
}

std::string lua54_default_cpath()
{
    return with_own_folder(LUA_CPATH_DEFAULT);
}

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

}  // namespace

// A state of its own, closed at once.
std::vector<std::string> lua54_builtin_modules()
{
    std::vector<std::string> names;
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return names;
    lua_pushcfunction(L, list_builtin_modules);
    lua_pushlightuserdata(L, &names);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        names.clear();
    lua_close(L);
    std::sort(names.begin(), names.end());
    return names;
}
