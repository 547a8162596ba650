/*
 * Answers stat, names, open, own_path and current_folder of zemblor.data.core from the data index,
 * the closure's first upvalue, and from platform queries. Lookups go through find_data_file or
 * ready_index, which push their own failure results, so each call only turns a found record into
 * Lua values.
 */
#include "data_calls.hpp"

#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"
#include "data_file.hpp"
#include "data_lookup.hpp"

#include <lua.hpp>

#include <cstdlib>

namespace {

// The platform texts are freed once pushed; a null text, when the system cannot tell, gives nil.
int push_text(lua_State* L, char* text)
{
    if (text == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushstring(L, text);
    std::free(text);
    return 1;
}

}  // namespace

int data_stat(lua_State* L)
{
    DataIndex* index = nullptr;
    payload::DataRecord record;
    // A nonzero count means the lookup already pushed nil and a message, returned as they are.
    if (int pushed = find_data_file(L, index, record))
        return pushed;
    engine_api::push_file_count(L, record.size);
    engine_api::push_file_count(L, record.mtime);
    lua_pushboolean(L, (record.flags & payload::data_flag_executable) != 0);
    return 3;
}

int data_names(lua_State* L)
{
    DataIndex* index = ready_index(L);
    // ready_index has already pushed nil and a message.
    if (index == nullptr)
        return 2;
    // An index offset of 0 means the executable carries no data files, so the table stays empty.
    std::uint32_t count = index->offset == 0 ? 0 : index->head.file_count;
    lua_createtable(L, static_cast<int>(count), 0);
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < count; i++) {
        payload::DataRecord record;
        // Records are read in order, position moving past each one.
        payload::next_data_record({index->records, index->head.records_size}, position, index->head,
                                  index->limit, record);
        lua_pushlstring(L, record.name.data(), record.name.size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int data_open(lua_State* L)
{
    bool text = platform::data_text_mode(luaL_optstring(L, 2, "rb"));
    DataIndex* index = nullptr;
    payload::DataRecord record;
    if (int pushed = find_data_file(L, index, record))
        return pushed;
    return push_data_file(L, index->head, index->limit, record, lua_tostring(L, 1), text);
}

int data_own_path(lua_State* L)
{
    return push_text(L, platform::own_executable_text());
}

int data_current_folder(lua_State* L)
{
    return push_text(L, platform::current_folder_text());
}
