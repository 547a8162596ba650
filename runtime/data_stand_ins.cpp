#include "data_stand_ins.hpp"

#include "stand_ins_chunk.hpp"

#include <lua.hpp>

namespace {

const char* const file_calls_key = "zemblor.data.file_calls";

}  // namespace

void serve_data_to_file_calls(lua_State* L, const payload::PayloadTrailer& trailer)
{
    // Without data nothing is installed, and the registry field stays empty, so data_file_calls
    // pushes nil.
    if (trailer.data_index == 0)
        return;
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(stand_ins_chunk), stand_ins_chunk_size,
                        "=zemblor.data") != 0) {
        // A chunk that fails to load is dropped, leaving the file calls unchanged.
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, file_calls_key);
    lua_getglobal(L, "require");
    lua_getglobal(L, "pcall");
    lua_getglobal(L, "pairs");
    // An error while running the chunk is popped and ignored.
    if (lua_pcall(L, 4, 0, 0) != 0)
        lua_pop(L, 1);
}

int data_file_calls(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, file_calls_key);
    return 1;
}
