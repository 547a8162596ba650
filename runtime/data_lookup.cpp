/*
 * Finds data files by name in the running executable's data index, which is read lazily.
 * push_data_index makes an unread index userdata. ready_index finds that userdata as the running C
 * function's first upvalue and, on first use, reads it: it decodes the head, inflates and checks
 * the records, and keeps them in userdata held by the index. The resulting state, ready or
 * damaged, is kept, so later calls never read again. find_data_file looks the name up exactly,
 * then, where the platform ignores case, scans every record.
 */
#include "data_lookup.hpp"

#include "../payload/heap_buffer.hpp"
#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"
#include "data_reader.hpp"

#include <lua.hpp>

#include <cstring>

namespace {

// The head is read at index.offset, decoded, and must fit before limit; a failure at any of these
// steps gives false.
bool read_head(std::FILE* f, DataIndex& index)
{
    std::uint8_t head[payload::data_head_size];
    return read_at(f, index.offset, head, sizeof head) &&
           payload::decode_data_head({head, sizeof head}, index.head) == payload::DataStatus::ok &&
           payload::data_index_fits(index.offset, index.head, index.limit);
}

// Reads the index of the userdata at index_at. The Lua state is used
// before any buffer is taken, so that an error it raises leaves nothing
// behind.
IndexState read_index(lua_State* L, int index_at, DataIndex& index)
{
    platform::File f = platform::open_own_executable();
    if (!f || !read_head(f.get(), index))
        return IndexState::damaged;
    lua_createtable(L, 2, 0);
    engine_api::set_user_table(L, index_at);
    // The records go under number 1 and the starts under number 2 of the index's environment
    // table.
    auto* records = static_cast<std::uint8_t*>(held_by(L, index_at, 1, index.head.records_size));
    // The product is taken in size_t so that a large file_count cannot wrap 32 bits; each start is
    // a 4-byte uint32_t.
    auto* starts = static_cast<std::uint32_t*>(
        held_by(L, index_at, 2, std::size_t(index.head.file_count) * 4));
    HeapBuffer stream = allocate_buffer(index.head.records_stored_size);
    if (!stream || !read_at(f.get(), index.offset + payload::data_head_size, stream.get(),
                            index.head.records_stored_size))
        return IndexState::damaged;
    std::size_t size = 0;
    // The room is one byte past records_size, so a stream that inflates to more cannot pass as
    // exactly records_size bytes. For example, with records_size 100 an over-long stream does not
    // give size 100, and the check below rejects it.
    HeapBuffer inflated = inflate_chunk({stream.get(), index.head.records_stored_size},
                                        index.head.records_size + 1, &size);
    if (!inflated || size != index.head.records_size)
        return IndexState::damaged;
    std::memcpy(records, inflated.get(), size);
    // Besides checking the records, the call is handed starts, which is not written anywhere else
    // in this file, to fill with file_count entries.
    if (payload::check_data_records({records, size}, index.head, index.limit,
                                    {starts, index.head.file_count}) != payload::DataStatus::ok)
        return IndexState::damaged;
    // The pointers are set only once every check has passed; a damaged index keeps them null.
    index.records = records;
    index.starts = starts;
    return IndexState::ready;
}

// The record of a name no record holds byte for byte, where names match
// otherwise (regardless of case, on Windows): every record compared.
bool find_record_loosely(const DataIndex& index, std::string_view name, payload::DataRecord& record)
{
    std::size_t position = 0;
    // The records were checked in read_index, so walking file_count records from position 0 stays
    // inside records_size.
    for (std::uint32_t i = 0; i < index.head.file_count; i++) {
        payload::next_data_record({index.records, index.head.records_size}, position, index.head, index.limit,
                                  record);
        if (platform::same_data_name(record.name, name))
            return true;
    }
    return false;
}

bool find_record(const DataIndex& index, std::string_view name, payload::DataRecord& record)
{
    // An offset of 0 is marked ready without being read, so records is null here and must not be
    // searched.
    if (index.offset == 0)
        return false;
    return payload::find_data_record({index.records, index.head.records_size},
                                     {index.starts, index.head.file_count}, index.head, index.limit,
                                     name, record) ||
           (platform::data_names_ignore_case() && find_record_loosely(index, name, record));
}

}  // namespace

void push_data_index(lua_State* L, std::uint32_t offset, std::uint32_t limit)
{
    auto* index = static_cast<DataIndex*>(lua_newuserdata(L, sizeof(DataIndex)));
    *index = DataIndex{};
    index->offset = offset;
    index->limit = limit;
    index->state = IndexState::unread;
}

DataIndex* ready_index(lua_State* L)
{
    auto* index = static_cast<DataIndex*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Only the first call reads; a damaged result is kept, so later calls report it without
    // reading again.
    if (index->state == IndexState::unread)
        index->state = index->offset == 0 ? IndexState::ready
                                          : read_index(L, lua_upvalueindex(1), *index);
    if (index->state == IndexState::ready)
        return index;
    lua_pushnil(L);
    lua_pushliteral(L, "the program's data index is damaged");
    return nullptr;
}

int find_data_file(lua_State* L, DataIndex*& index, payload::DataRecord& record)
{
    index = ready_index(L);
    if (index == nullptr)
        return 2;
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    if (find_record(*index, {name, length}, record))
        return 0;
    // Together with the message below, these are the two values the caller returns.
    lua_pushnil(L);
    lua_pushfstring(L, "%s: no such data file", name);
    return 2;
}
