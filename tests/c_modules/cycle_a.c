/* One of two C modules of the tests that import each other (cycle_b.c),
 * which the packer refuses. Built for Windows against an import library
 * of cycle_b.dll made from its exports alone
 * (scripts/deps/build-windows-c-modules.sh). */
#include <lua.h>

int cycle_b_value(void);

__declspec(dllexport) int cycle_a_value(void)
{
    return 1;
}

__declspec(dllexport) int luaopen_cycle_a(lua_State *L)
{
    lua_pushinteger(L, cycle_b_value());
    return 1;
}
