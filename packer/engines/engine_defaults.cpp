// Built against the packer engine's luaconf.h; the build defines LUA_ROOT
// and LUA_MULTILIB as Debian's luajit is built (PREFIX=/usr,
// MULTILIB=lib/<multiarch>), so the defaults are luajit's own.
#include "engine_defaults.hpp"

#include "../../platform/own_folder.hpp"

#include <lua.hpp>

#include <algorithm>

std::string with_own_folder(std::string text)
{
#ifdef _WIN32
    auto folder = platform::own_folder();
    if (!folder)
        return text;
    std::string result;
    for (char c : text) {
        if (c == '!')
            result += *folder;
        else
            result += c;
    }
    return result;
#else
    return text;
#endif
}

std::string engine_default_path()
{
    return with_own_folder(LUA_PATH_DEFAULT);
}

std::string engine_default_cpath()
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

// A state of its own, closed at once: the state scripts are compiled in
// never sees these libraries.
std::vector<std::string> engine_builtin_modules()
{
    std::vector<std::string> names;
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return names;
    if (lua_cpcall(L, list_builtin_modules, &names) != 0)
        names.clear();
    lua_close(L);
    std::sort(names.begin(), names.end());
    return names;
}
