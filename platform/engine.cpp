#include "platform.hpp"

#include "engine_api.hpp"

#include <lua.hpp>

namespace platform {

static int open_libraries(lua_State* L)
{
    luaL_openlibs(L);
    return 0;
}

lua_State* open_engine()
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return nullptr;
    // As lua.c, the collector rests while the state is set up: what the
    // set-up makes stays. The runtime restarts it before the main run.
    lua_gc(L, LUA_GCSTOP, 0);
    // The package library may raise an error while it opens (an own path
    // that does not fit its buffer); unprotected, that would end the process.
    if (engine_api::call_protected(L, open_libraries) != 0) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

}  // namespace platform
