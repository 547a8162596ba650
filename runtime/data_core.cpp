#include "data_core.hpp"

#include "data_calls.hpp"
#include "data_file.hpp"
#include "data_lookup.hpp"
#include "data_stand_ins.hpp"

#include <lua.hpp>

namespace {

// require "zemblor.data.core": the table of the C functions, each holding
// the data index, with the calls on file objects.
int open_core(lua_State* L)
{
    const auto* trailer = static_cast<const payload::PayloadTrailer*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_createtable(L, 0, 16);
    push_data_index(L, trailer->data_index, trailer->directory_offset);
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"stat", data_stat}, {"names", data_names}, {"open", data_open}, {"extract", data_extract},
        {"own_path", data_own_path}, {"current_folder", data_current_folder},
        {"file_calls", data_file_calls}};
    for (const auto& f : functions) {
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, f.function, 1);
        lua_setfield(L, -3, f.name);
    }
    lua_pop(L, 1);  // the index, held by the closures
    add_data_file_calls(L, lua_gettop(L));
    return 1;
}

}  // namespace

bool push_runtime_module(lua_State* L, std::string_view name, const payload::PayloadTrailer& trailer)
{
    if (name != "zemblor.data.core")
        return false;
    lua_pushlightuserdata(L, const_cast<payload::PayloadTrailer*>(&trailer));
    lua_pushcclosure(L, open_core, 1);
    return true;
}
