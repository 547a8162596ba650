// extract of zemblor.data.core: a data file's bytes copied into a new file.
#include "data_calls.hpp"

#include "../payload/heap_buffer.hpp"
#include "../platform/platform.hpp"
#include "data_lookup.hpp"
#include "data_reader.hpp"

#include <lua.hpp>

#include <cstdio>

namespace {

int push_unreadable(lua_State* L)
{
    lua_pushnil(L);
    lua_pushfstring(L, "%s: cannot be read", lua_tostring(L, 1));
    return 2;
}

// Writes every block of the reader's file to out.
bool write_blocks(DataReader& reader, std::FILE* out)
{
    HeapBuffer bytes = allocate_buffer(reader.head.block_size);
    if (!bytes)
        return false;
    for (std::uint32_t i = 0; i < reader.record.block_count; i++) {
        std::uint32_t length = 0;
        if (!load_block(reader, i, bytes.get(), length) ||
            std::fwrite(bytes.get(), 1, length, out) != length)
            return false;
    }
    return true;
}

// The folder to extract into: the one given, or a new private one made in
// made. Null when none can be made.
const char* extract_folder(const char* folder, char* made, std::size_t capacity)
{
    if (folder != nullptr)
        return folder;
    return platform::make_private_folder(made, capacity) ? made : nullptr;
}

}  // namespace

int data_extract(lua_State* L)
{
    DataIndex* index = nullptr;
    payload::DataRecord record;
    if (int pushed = find_data_file(L, index, record))
        return pushed;
    const char* file_name = luaL_checkstring(L, 2);
    const char* given = luaL_optstring(L, 3, nullptr);
    // The reader first: what the Lua state raises after it leaves its file
    // to the collector.
    DataReader* reader = push_reader(L);
    if (!open_reader(L, lua_gettop(L), index->head, index->limit, record, *reader))
        return push_unreadable(L);
    char made[1024];
    const char* folder = extract_folder(given, made, sizeof made);
    if (folder == nullptr) {
        close_reader(*reader);
        lua_pushnil(L);
        lua_pushliteral(L, "cannot make a folder for the extracted file");
        return 2;
    }
    const char* path = lua_pushfstring(L, "%s" LUA_DIRSEP "%s", folder, file_name);
    std::FILE* out = platform::create_new_file(path, (record.flags & payload::data_flag_executable) != 0);
    if (out == nullptr) {
        close_reader(*reader);
        lua_pushnil(L);
        lua_pushfstring(L, "%s: cannot be created (it may exist already)", path);
        return 2;
    }
    bool written = write_blocks(*reader, out);
    close_reader(*reader);
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::remove(path);
        return push_unreadable(L);
    }
    return 1;
}
