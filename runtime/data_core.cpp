#include "data_core.hpp"

#include "../payload/data_index.hpp"
#include "../payload/heap_buffer.hpp"
#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"
#include "data_chunk.hpp"

#include <libdeflate.h>
#include <lua.hpp>

#include <cstdio>
#include <cstring>

namespace {

const char* const reader_type = "zemblor.data.reader";

enum class IndexState { unread, ready, damaged };

// The data index of the running executable, read once, when first asked.
// Its records and their starts are userdata that the index's userdata holds
// in its environment: they live as long as the Lua state, as the index does.
struct DataIndex {
    std::uint32_t offset;  // of the head; 0 when there is no data
    std::uint32_t limit;   // the module directory's offset: data lies before it
    IndexState state;
    payload::DataHead head;
    std::uint8_t* records;  // head.records_size bytes
    std::uint32_t* starts;  // head.file_count starts of records
};

// One data file open for reading. Its block table and the buffer of a
// stored block are userdata that the reader's userdata holds in its
// environment.
struct DataReader {
    std::FILE* file;
    std::uint8_t* table;   // block_count entries
    std::uint8_t* stored;  // one stored block
    payload::DataRecord record;
    payload::DataHead head;
    std::uint32_t limit;
};

bool read_at(std::FILE* f, std::uint32_t offset, std::uint8_t* out, std::size_t size)
{
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, f) == size;
}

bool read_head(std::FILE* f, DataIndex& index)
{
    std::uint8_t head[payload::data_head_size];
    return read_at(f, index.offset, head, sizeof head) &&
           payload::decode_data_head({head, sizeof head}, index.head) == payload::DataStatus::ok &&
           payload::data_index_fits(index.offset, index.head, index.limit);
}

// New userdata of size bytes, held by the environment of the userdata at
// owner_at under number n.
void* held_by(lua_State* L, int owner_at, int n, std::size_t size)
{
    void* block = lua_newuserdata(L, size != 0 ? size : 1);
    engine_api::push_user_table(L, owner_at);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, n);
    lua_pop(L, 2);
    return block;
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
    auto* records = static_cast<std::uint8_t*>(held_by(L, index_at, 1, index.head.records_size));
    auto* starts = static_cast<std::uint32_t*>(
        held_by(L, index_at, 2, std::size_t(index.head.file_count) * 4));
    HeapBuffer stream = allocate_buffer(index.head.records_stored_size);
    if (!stream || !read_at(f.get(), index.offset + payload::data_head_size, stream.get(),
                            index.head.records_stored_size))
        return IndexState::damaged;
    std::size_t size = 0;
    HeapBuffer inflated = inflate_chunk({stream.get(), index.head.records_stored_size},
                                        index.head.records_size + 1, &size);
    if (!inflated || size != index.head.records_size)
        return IndexState::damaged;
    std::memcpy(records, inflated.get(), size);
    if (payload::check_data_records({records, size}, index.head, index.limit,
                                    {starts, index.head.file_count}) != payload::DataStatus::ok)
        return IndexState::damaged;
    index.records = records;
    index.starts = starts;
    return IndexState::ready;
}

// The index, read when first needed; null (with a message pushed after
// nil) when the program's data cannot be read.
DataIndex* ready_index(lua_State* L)
{
    auto* index = static_cast<DataIndex*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (index->state == IndexState::unread)
        index->state = index->offset == 0 ? IndexState::ready
                                          : read_index(L, lua_upvalueindex(1), *index);
    if (index->state == IndexState::ready)
        return index;
    lua_pushnil(L);
    lua_pushliteral(L, "the program's data index is damaged");
    return nullptr;
}

bool find_record(const DataIndex& index, lua_State* L, payload::DataRecord& record)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    if (index.offset == 0)
        return false;
    return payload::find_data_record({index.records, index.head.records_size},
                                     {index.starts, index.head.file_count}, index.head, index.limit,
                                     {name, length}, record);
}

int push_no_file(lua_State* L)
{
    lua_pushnil(L);
    lua_pushfstring(L, "%s: no such data file", lua_tostring(L, 1));
    return 2;
}

// stat(name): size, modification time and whether it is executable; or
// nil and a message.
int data_stat(lua_State* L)
{
    DataIndex* index = ready_index(L);
    if (index == nullptr)
        return 2;
    payload::DataRecord record;
    if (!find_record(*index, L, record))
        return push_no_file(L);
    lua_pushnumber(L, static_cast<lua_Number>(record.size));
    lua_pushnumber(L, static_cast<lua_Number>(record.mtime));
    lua_pushboolean(L, (record.flags & payload::data_flag_executable) != 0);
    return 3;
}

// names(): every data file's name, in order.
int data_names(lua_State* L)
{
    DataIndex* index = ready_index(L);
    if (index == nullptr)
        return 2;
    std::uint32_t count = index->offset == 0 ? 0 : index->head.file_count;
    lua_createtable(L, static_cast<int>(count), 0);
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < count; i++) {
        payload::DataRecord record;
        payload::next_data_record({index->records, index->head.records_size}, position, index->head,
                                  index->limit, record);
        lua_pushlstring(L, record.name.data(), record.name.size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

void close_reader(DataReader* reader)
{
    if (reader->file != nullptr)
        std::fclose(reader->file);
    reader->file = nullptr;
    reader->table = nullptr;
    reader->stored = nullptr;
}

// reader:close(): closes the file and lets its buffers go.
int reader_close(lua_State* L)
{
    close_reader(static_cast<DataReader*>(luaL_checkudata(L, 1, reader_type)));
    lua_createtable(L, 0, 0);
    engine_api::set_user_table(L, 1);
    return 0;
}

// __gc of a reader: closes the file.
int reader_gc(lua_State* L)
{
    close_reader(static_cast<DataReader*>(lua_touserdata(L, 1)));
    return 0;
}

// Reads block i of the file into out (block_size bytes); length receives
// its length. False when it cannot be read or inflated.
bool load_block(DataReader& reader, std::uint32_t i, std::uint8_t* out, std::uint32_t& length)
{
    payload::DataBlock block;
    std::span<const std::uint8_t> table(reader.table,
                                        std::size_t(reader.record.block_count) * payload::data_block_entry_size);
    length = payload::data_block_length(reader.record, reader.head, i);
    if (payload::decode_data_block(table, i, reader.record, reader.head, reader.limit, block) !=
        payload::DataStatus::ok)
        return false;
    if (!block.deflated)
        return read_at(reader.file, block.offset, out, length);
    std::size_t actual = 0;
    return read_at(reader.file, block.offset, reader.stored, block.stored_size) &&
           libdeflate_zlib_decompress(process_decompressor(), reader.stored, block.stored_size, out, length,
                                      &actual) == LIBDEFLATE_SUCCESS &&
           actual == length;
}

// reader:block(i): block i (from 0) of the file as a string; an error when
// it cannot be read.
int reader_block(lua_State* L)
{
    auto* reader = static_cast<DataReader*>(luaL_checkudata(L, 1, reader_type));
    auto i = static_cast<std::uint32_t>(luaL_checkinteger(L, 2));
    if (reader->file == nullptr)
        return luaL_error(L, "attempt to use a closed data file");
    HeapBuffer bytes = allocate_buffer(reader->head.block_size);
    std::uint32_t length = 0;
    bool ok = bytes && load_block(*reader, i, bytes.get(), length);
    if (ok)
        lua_pushlstring(L, reinterpret_cast<const char*>(bytes.get()), length);
    bytes.reset();
    if (!ok)
        return luaL_error(L, "data file block %d is damaged", static_cast<int>(i));
    return 1;
}

// A new reader, closed, pushed: a userdata the collector closes.
DataReader* new_reader(lua_State* L)
{
    auto* reader = static_cast<DataReader*>(lua_newuserdata(L, sizeof(DataReader)));
    std::memset(reader, 0, sizeof *reader);
    luaL_getmetatable(L, reader_type);
    lua_setmetatable(L, -2);
    return reader;
}

// Opens the reader at reader_at on the record: its buffers made, its
// block table read. The Lua state is used before the file is opened, so
// that an error it raises leaves nothing open. False (with the file
// closed) when it cannot.
bool open_reader(lua_State* L, int reader_at, const DataIndex& index, const payload::DataRecord& record,
                 DataReader& reader)
{
    reader.record = record;
    reader.record.name = {};
    reader.head = index.head;
    reader.limit = index.limit;
    std::size_t table_size = std::size_t(record.block_count) * payload::data_block_entry_size;
    std::size_t stored_size = std::size_t(index.head.block_size) * 2 + 64;
    lua_createtable(L, 2, 0);
    engine_api::set_user_table(L, reader_at);
    reader.table = static_cast<std::uint8_t*>(held_by(L, reader_at, 1, table_size));
    reader.stored = static_cast<std::uint8_t*>(held_by(L, reader_at, 2, stored_size));
    reader.file = platform::open_own_executable().release();
    if (process_decompressor() == nullptr || reader.file == nullptr ||
        !read_at(reader.file, record.block_table_offset, reader.table, table_size)) {
        close_reader(&reader);
        return false;
    }
    return true;
}

int push_unreadable(lua_State* L)
{
    lua_pushnil(L);
    lua_pushfstring(L, "%s: cannot be read", lua_tostring(L, 1));
    return 2;
}

// open(name): a reader of the file, its size and its block size; or nil
// and a message.
int data_open(lua_State* L)
{
    DataIndex* index = ready_index(L);
    if (index == nullptr)
        return 2;
    payload::DataRecord record;
    if (!find_record(*index, L, record))
        return push_no_file(L);
    DataReader* reader = new_reader(L);
    if (!open_reader(L, lua_gettop(L), *index, record, *reader))
        return push_unreadable(L);
    lua_pushnumber(L, static_cast<lua_Number>(record.size));
    lua_pushnumber(L, static_cast<lua_Number>(index->head.block_size));
    return 3;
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

// extract(name, file_name[, folder]): the path of a new file named
// file_name in folder (a new private folder when none is given) holding the
// data file's bytes; or nil and a message. Nothing under that name may
// exist already.
int data_extract(lua_State* L)
{
    DataIndex* index = ready_index(L);
    if (index == nullptr)
        return 2;
    payload::DataRecord record;
    if (!find_record(*index, L, record))
        return push_no_file(L);
    const char* file_name = luaL_checkstring(L, 2);
    const char* folder = luaL_optstring(L, 3, nullptr);
    // The reader first: what the Lua state raises after it leaves its file
    // to the collector.
    DataReader* reader = new_reader(L);
    if (!open_reader(L, lua_gettop(L), *index, record, *reader))
        return push_unreadable(L);
    char made[1024];
    if (folder == nullptr) {
        if (!platform::make_private_folder(made, sizeof made)) {
            close_reader(reader);
            lua_pushnil(L);
            lua_pushliteral(L, "cannot make a folder for the extracted file");
            return 2;
        }
        folder = made;
    }
    const char* path = lua_pushfstring(L, "%s/%s", folder, file_name);
    std::FILE* out = platform::create_new_file(path, (record.flags & payload::data_flag_executable) != 0);
    if (out == nullptr) {
        close_reader(reader);
        lua_pushnil(L);
        lua_pushfstring(L, "%s: cannot be created (it may exist already)", path);
        return 2;
    }
    bool written = write_blocks(*reader, out);
    close_reader(reader);
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::remove(path);
        return push_unreadable(L);
    }
    return 1;
}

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

// own_path(): the running executable's path; current_folder(): the
// current folder. nil when the system cannot tell.
int data_own_path(lua_State* L)
{
    return push_text(L, platform::own_executable_text());
}

int data_current_folder(lua_State* L)
{
    return push_text(L, platform::current_folder_text());
}


// require "zemblor.data.core": the table of the C functions, made once.
int open_core(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

// require "zemblor.data": the Lua side, loaded from its dump.
int open_data(lua_State* L)
{
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data_chunk), data_chunk_size,
                        "=zemblor.data") != 0)
        return lua_error(L);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

void make_reader_metatable(lua_State* L)
{
    luaL_newmetatable(L, reader_type);
    lua_pushcclosure(L, reader_gc, 0);
    lua_setfield(L, -2, "__gc");
    lua_createtable(L, 0, 2);
    lua_pushcclosure(L, reader_block, 0);
    lua_setfield(L, -2, "block");
    lua_pushcclosure(L, reader_close, 0);
    lua_setfield(L, -2, "close");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

// The ordinary file calls zemblor.data serves in a program that carries
// data. The program starts with stand-ins, which cost nothing until used:
// the first call of any loads zemblor.data, which puts the standard calls
// back (restore_file_calls) and wraps them, and is then passed on.
struct FileCall {
    const char* table;  // null: a global
    const char* name;
};
constexpr FileCall file_calls[] = {{"io", "open"}, {"io", "lines"}, {nullptr, "loadfile"}, {nullptr, "dofile"}};
constexpr int file_call_count = 4;
// The registry's field of the standard calls the stand-ins replace.
const char* const standard_calls_key = "zemblor.data.standard_calls";

void push_call_table(lua_State* L, const char* table)
{
    if (table == nullptr)
        engine_api::push_globals(L);
    else
        lua_getglobal(L, table);
}

// restore_file_calls(): puts the standard calls back in place of the
// stand-ins, once; nothing when there are none.
int data_restore_file_calls(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, standard_calls_key);
    if (!lua_istable(L, -1))
        return 0;
    for (int i = 0; i < file_call_count; i++) {
        push_call_table(L, file_calls[i].table);
        lua_rawgeti(L, -2, i + 1);
        lua_setfield(L, -2, file_calls[i].name);
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, standard_calls_key);
    return 0;
}

// A stand-in (upvalues: the call's table, its number): loads zemblor.data,
// or puts the standard calls back when it cannot, then makes the call.
int first_file_call(lua_State* L)
{
    lua_getglobal(L, "require");
    lua_pushliteral(L, "zemblor.data");
    if (lua_pcall(L, 1, 0, 0) != 0) {
        lua_pop(L, 1);
        data_restore_file_calls(L);
        lua_pop(L, 1);
    }
    const FileCall& call = file_calls[lua_tointeger(L, lua_upvalueindex(2))];
    lua_getfield(L, lua_upvalueindex(1), call.name);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

}  // namespace

void serve_data_to_file_calls(lua_State* L, const payload::PayloadTrailer& trailer)
{
    if (trailer.data_index == 0)
        return;
    lua_createtable(L, file_call_count, 0);
    for (int i = 0; i < file_call_count; i++) {
        push_call_table(L, file_calls[i].table);
        lua_getfield(L, -1, file_calls[i].name);
        lua_rawseti(L, -3, i + 1);
        lua_pushvalue(L, -1);
        lua_pushinteger(L, i);
        lua_pushcclosure(L, first_file_call, 2);
        lua_setfield(L, -2, file_calls[i].name);
        lua_pop(L, 1);
    }
    lua_setfield(L, LUA_REGISTRYINDEX, standard_calls_key);
}

void publish_builtin_modules(lua_State* L, const payload::PayloadTrailer& trailer)
{
    make_reader_metatable(L);
    lua_createtable(L, 0, 2);  // builtinmodules

    lua_createtable(L, 0, 8);  // the core table
    auto* index = static_cast<DataIndex*>(lua_newuserdata(L, sizeof(DataIndex)));
    std::memset(index, 0, sizeof *index);
    index->offset = trailer.data_index;
    index->limit = trailer.directory_offset;
    index->state = IndexState::unread;
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"stat", data_stat}, {"names", data_names}, {"open", data_open}, {"extract", data_extract},
        {"own_path", data_own_path}, {"current_folder", data_current_folder},
        {"restore_file_calls", data_restore_file_calls}};
    for (const auto& f : functions) {
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, f.function, 1);
        lua_setfield(L, -3, f.name);
    }
    lua_pop(L, 1);  // the index, held by the closures
    // The ordinary file calls see the data of a program that carries some.
    lua_pushboolean(L, trailer.data_index != 0);
    lua_setfield(L, -2, "file_calls");

    lua_pushcclosure(L, open_core, 1);
    lua_setfield(L, -2, "zemblor.data.core");
    lua_pushcclosure(L, open_data, 0);
    lua_setfield(L, -2, "zemblor.data");
    lua_setglobal(L, "builtinmodules");
}
