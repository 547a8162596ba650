/*
 * system.core for Windows: the clock functions busted takes from luasystem
 * (gettime, monotime, sleep), for the Windows runs of busted packed with its
 * C modules. Debian's lua-system source, from which the Windows module would
 * otherwise be built, is not served by the archive the build reaches; its
 * Linux module is Debian's own.
 */
#include <windows.h>

#include <lua.h>
#include <lauxlib.h>

/* Seconds since 1970-01-01 00:00 UTC, with a fraction. */
static int system_gettime(lua_State *L)
{
    FILETIME ft;
    ULARGE_INTEGER t;

    GetSystemTimeAsFileTime(&ft);
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    /* 100 ns units since 1601-01-01; 11,644,473,600 s to 1970. */
    lua_pushnumber(L, (double)t.QuadPart / 1e7 - 11644473600.0);
    return 1;
}

/* Seconds on a clock that never goes back. */
static int system_monotime(lua_State *L)
{
    LARGE_INTEGER count, frequency;

    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    lua_pushnumber(L, (double)count.QuadPart / (double)frequency.QuadPart);
    return 1;
}

static int system_sleep(lua_State *L)
{
    lua_Number seconds = luaL_checknumber(L, 1);

    if (seconds > 0)
        Sleep((DWORD)(seconds * 1000.0));
    return 0;
}

static const luaL_Reg system_functions[] = {
    {"gettime", system_gettime},
    {"monotime", system_monotime},
    {"sleep", system_sleep},
    {NULL, NULL}
};

__declspec(dllexport) int luaopen_system_core(lua_State *L)
{
    lua_newtable(L);
    luaL_register(L, NULL, system_functions);
    return 1;
}
