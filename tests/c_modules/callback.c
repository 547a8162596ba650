/* A C module of the tests that calls back into the engine as real modules
 * do; built for Windows against lua51.dll's import library, like modules in
 * the wild (scripts/deps/build-windows-c-modules.sh).
 *
 *   callback.call(f, ...)    f called from C unprotected: its errors cross C
 *   callback.pcall(f, ...)   f called from C with lua_pcall: ok, results or message
 *   callback.load(source)    luaL_loadstring, then the chunk is run
 *   callback.resume(f, ...)  f run as a coroutine that C resumes until it ends:
 *                            a table of what it yielded, then its results;
 *                            each resumption passes the number of values so far
 *   callback.box(n)          a userdata holding n, with a __gc
 *   callback.collected()     how many boxes were collected, and their sum */
#include <lua.h>
#include <lauxlib.h>

static int collected_count;
static lua_Number collected_sum;

static int call(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

static int pcall(lua_State *L)
{
    int status;
    luaL_checktype(L, 1, LUA_TFUNCTION);
    status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);
}

static int load(lua_State *L)
{
    const char *source = luaL_checkstring(L, 1);
    if (luaL_loadstring(L, source) != 0)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

/* Moves the values of the coroutine's stack to the end of the list at
 * index t of L. */
static void append_all(lua_State *L, int t, lua_State *co)
{
    int n = lua_gettop(co);
    int i;
    int length = (int)lua_objlen(L, t);
    lua_xmove(co, L, n);
    for (i = n; i >= 1; i--)
        lua_rawseti(L, t, length + i);
}

static int resume(lua_State *L)
{
    lua_State *co;
    int nargs = lua_gettop(L) - 1;
    int status;
    int list;
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_newtable(L);
    list = lua_gettop(L);
    co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_settop(L, list + 1);
    {
        int i;
        for (i = 2; i <= nargs + 1; i++)
            lua_pushvalue(L, i);
        lua_xmove(L, co, nargs);
    }
    while ((status = lua_resume(co, nargs)) == LUA_YIELD) {
        append_all(L, list, co);
        lua_pushinteger(co, (lua_Integer)lua_objlen(L, list));
        nargs = 1;
    }
    if (status != 0) {
        lua_xmove(co, L, 1);
        return lua_error(L);
    }
    append_all(L, list, co);
    lua_settop(L, list);
    return 1;
}

static int box_gc(lua_State *L)
{
    lua_Number *value = (lua_Number *)luaL_checkudata(L, 1, "callback.box");
    collected_count++;
    collected_sum += *value;
    return 0;
}

static int box(lua_State *L)
{
    lua_Number n = luaL_checknumber(L, 1);
    lua_Number *value = (lua_Number *)lua_newuserdata(L, sizeof *value);
    *value = n;
    luaL_getmetatable(L, "callback.box");
    lua_setmetatable(L, -2);
    return 1;
}

static int collected(lua_State *L)
{
    lua_pushinteger(L, collected_count);
    lua_pushnumber(L, collected_sum);
    return 2;
}

static const luaL_Reg functions[] = {
    {"call", call},       {"pcall", pcall}, {"load", load},           {"resume", resume},
    {"box", box},         {"collected", collected}, {NULL, NULL}};

__declspec(dllexport) int luaopen_callback(lua_State *L)
{
    luaL_newmetatable(L, "callback.box");
    lua_pushcfunction(L, box_gc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, "callback", functions);
    return 1;
}
