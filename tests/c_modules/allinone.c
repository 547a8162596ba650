/* An all-in-one C module of the tests, as luasec's ssl is: one library,
 * allinone.dll, with the openers of two modules and none of its own name:
 *
 *   require "allinone.alpha"   luaopen_allinone_alpha: { name = "alpha", twice(n) }
 *   require "allinone.beta"    luaopen_allinone_beta:  { name = "beta", opened() }
 *
 * Both share the library's one counter of how often an opener ran, which
 * shows that the library is loaded once. Built for Windows against
 * lua51.dll's import library (scripts/deps/build-windows-c-modules.sh). */
#include <lua.h>
#include <lauxlib.h>

static int opened_count;

static int twice(lua_State *L)
{
    lua_pushnumber(L, 2 * luaL_checknumber(L, 1));
    return 1;
}

static int opened(lua_State *L)
{
    lua_pushinteger(L, opened_count);
    return 1;
}

static int open_module(lua_State *L, const char *name, lua_CFunction f, const char *field)
{
    opened_count++;
    lua_newtable(L);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "name");
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, field);
    return 1;
}

__declspec(dllexport) int luaopen_allinone_alpha(lua_State *L)
{
    return open_module(L, "alpha", twice, "twice");
}

__declspec(dllexport) int luaopen_allinone_beta(lua_State *L)
{
    return open_module(L, "beta", opened, "opened");
}
