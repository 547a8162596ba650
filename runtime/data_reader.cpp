/*
 * Reads one data file's record block by block. push_reader pushes a closed DataReader whose __gc
 * closes its file and whose environment table holds its buffers. open_reader makes the block table
 * and stored-block buffers through held_by, opens the executable and reads the block table.
 * load_block then decodes one entry and either copies the block or inflates it with libdeflate.
 */
#include "data_reader.hpp"

#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"

#include <libdeflate.h>
#include <lua.hpp>

bool read_at(std::FILE* f, std::uint32_t offset, std::uint8_t* out, std::size_t size)
{
    // The 32-bit offset is cast to long for fseek; a failed seek or a short read both give false.
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, f) == size;
}

void* held_by(lua_State* L, int owner_at, int n, std::size_t size)
{
    // A zero size, as for a record with no blocks, asks for one byte instead.
    void* block = lua_newuserdata(L, size != 0 ? size : 1);
    engine_api::push_user_table(L, owner_at);
    // The stack holds the block, the owner's table and a copy of the block; rawseti stores the
    // copy under n, and the pop restores the stack while the table keeps the block alive.
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, n);
    lua_pop(L, 2);
    return block;
}

bool open_reader(lua_State* L, int owner_at, const payload::DataHead& head, std::uint32_t limit,
                 const payload::DataRecord& record, DataReader& reader)
{
    reader.record = record;
    reader.record.name = {};
    reader.head = head;
    reader.limit = limit;
    std::size_t table_size = std::size_t(record.block_count) * payload::data_block_entry_size;
    // For example, a block_size of 65536 gives 131136 bytes.
    std::size_t stored_size = std::size_t(head.block_size) * 2 + 64;
    reader.table = static_cast<std::uint8_t*>(held_by(L, owner_at, 1, table_size));
    reader.stored = static_cast<std::uint8_t*>(held_by(L, owner_at, 2, stored_size));
    // The file is opened only after both buffers exist, so a memory error from lua_newuserdata
    // leaves no FILE open.
    reader.file = platform::open_own_executable().release();
    if (process_decompressor() == nullptr || reader.file == nullptr ||
        !read_at(reader.file, record.block_table_offset, reader.table, table_size)) {
        close_reader(reader);
        return false;
    }
    return true;
}

void close_reader(DataReader& reader)
{
    // This can run more than once, from a failed open and again from __gc; nulling the file makes
    // the second run do nothing.
    if (reader.file != nullptr)
        std::fclose(reader.file);
    reader.file = nullptr;
    reader.table = nullptr;
    reader.stored = nullptr;
}

namespace {

const char* const reader_type = "zemblor.data.reader";

// __gc of a reader: closes the file.
int reader_gc(lua_State* L)
{
    close_reader(*static_cast<DataReader*>(lua_touserdata(L, 1)));
    return 0;
}

}  // namespace

DataReader* push_reader(lua_State* L)
{
    auto* reader = static_cast<DataReader*>(lua_newuserdata(L, sizeof(DataReader)));
    *reader = DataReader{};
    // The metatable is made once per state and reused by each later reader.
    if (luaL_newmetatable(L, reader_type)) {
        lua_pushcfunction(L, reader_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_createtable(L, 2, 0);
    engine_api::set_user_table(L, -2);
    return reader;
}

bool load_block(DataReader& reader, std::uint32_t i, std::uint8_t* out, std::uint32_t& length)
{
    payload::DataBlock block;
    std::span<const std::uint8_t> table(reader.table,
                                        std::size_t(reader.record.block_count) * payload::data_block_entry_size);
    // length is set before decoding, so it is filled even when the block fails.
    length = payload::data_block_length(reader.record, reader.head, i);
    if (payload::decode_data_block(table, i, reader.record, reader.head, reader.limit, block) !=
        payload::DataStatus::ok)
        return false;
    if (!block.deflated)
        return read_at(reader.file, block.offset, out, length);
    std::size_t actual = 0;
    // The stored bytes go into reader.stored, and success requires the inflated output to be
    // exactly length bytes.
    return read_at(reader.file, block.offset, reader.stored, block.stored_size) &&
           libdeflate_zlib_decompress(process_decompressor(), reader.stored, block.stored_size, out, length,
                                      &actual) == LIBDEFLATE_SUCCESS &&
           actual == length;
}
