/* A C module of the tests that imports another packed DLL, as a binding
 * imports the library it wraps (zlib1.dll, libcrypto-3-x64.dll):
 *
 *   require "chain_a"   luaopen_chain_a: { value = chain_b_value() + 1 }
 *
 * It imports chain_b_value from Chain_B.DLL, named in other case than the
 * file chain_b.dll: Windows matches DLL names without regard to case.
 * Built for Windows (scripts/deps/build-windows-c-modules.sh). */
#include <lua.h>

int chain_b_value(void);

__declspec(dllexport) int luaopen_chain_a(lua_State *L)
{
    lua_newtable(L);
    lua_pushinteger(L, chain_b_value() + 1);
    lua_setfield(L, -2, "value");
    return 1;
}
