#include "data_core.hpp"

#include "../payload/data_index.hpp"
#include "../payload/heap_buffer.hpp"
#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"
#include "data_chunk.hpp"
#include "data_file.hpp"
#include "data_reader.hpp"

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

// The record of a name no record holds byte for byte, where names match
// otherwise (regardless of case, on Windows): every record compared.
bool find_record_loosely(const DataIndex& index, std::string_view name, payload::DataRecord& record)
{
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < index.head.file_count; i++) {
        payload::next_data_record({index.records, index.head.records_size}, position, index.head, index.limit,
                                  record);
        if (platform::same_data_name(record.name, name))
            return true;
    }
    return false;
}

// The record of the name at 1: the one of that name, or on Windows the
// one whose name differs in case only.
bool find_record(const DataIndex& index, lua_State* L, payload::DataRecord& record)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    if (index.offset == 0)
        return false;
    return payload::find_data_record({index.records, index.head.records_size},
                                     {index.starts, index.head.file_count}, index.head, index.limit,
                                     {name, length}, record) ||
           (platform::data_names_ignore_case() && find_record_loosely(index, {name, length}, record));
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

// __gc of the reader of extract: closes the file.
int reader_gc(lua_State* L)
{
    close_reader(*static_cast<DataReader*>(lua_touserdata(L, 1)));
    return 0;
}

// A new reader, closed, pushed: a userdata the collector closes.
DataReader* new_reader(lua_State* L)
{
    auto* reader = static_cast<DataReader*>(lua_newuserdata(L, sizeof(DataReader)));
    *reader = DataReader{};
    if (luaL_newmetatable(L, reader_type)) {
        lua_pushcfunction(L, reader_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_createtable(L, 2, 0);
    engine_api::set_user_table(L, -2);
    return reader;
}

int push_unreadable(lua_State* L)
{
    lua_pushnil(L);
    lua_pushfstring(L, "%s: cannot be read", lua_tostring(L, 1));
    return 2;
}

// open(name[, mode]): a file object open on the data file, reading as a
// file opened in mode ("rb" when not given) reads; or nil and a message.
int data_open(lua_State* L)
{
    bool text = platform::data_text_mode(luaL_optstring(L, 2, "rb"));
    DataIndex* index = ready_index(L);
    if (index == nullptr)
        return 2;
    payload::DataRecord record;
    if (!find_record(*index, L, record))
        return push_no_file(L);
    return push_data_file(L, index->head, index->limit, record, lua_tostring(L, 1), text);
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
// data file's bytes, joined by the system's own separator; or nil and a
// message. Nothing under that name may exist already: the file is made
// new, never through a link.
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
    if (!open_reader(L, lua_gettop(L), index->head, index->limit, record, *reader))
        return push_unreadable(L);
    char made[1024];
    if (folder == nullptr) {
        if (!platform::make_private_folder(made, sizeof made)) {
            close_reader(*reader);
            lua_pushnil(L);
            lua_pushliteral(L, "cannot make a folder for the extracted file");
            return 2;
        }
        folder = made;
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


// require "zemblor.data.core": the table of the C functions, made once,
// completed by the calls on file objects at the first require.
int open_core(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_getfield(L, -1, "lines");
    bool complete = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!complete)
        add_data_file_calls(L, lua_gettop(L));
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

// The ordinary file calls that take a path, in a program that carries
// data. The program starts with stand-ins, which cost nothing until used:
// the first call of any loads zemblor.data, which serves them
// (state.served: the calls by name) and takes the call by a tail call, so
// that luajit's messages name the call as the program made it. Where
// zemblor.data cannot be loaded, the standard calls are put back.
const char* const file_calls_key = "zemblor.data.file_calls";
const char stand_ins_source[] = R"LUA(
local state, require, pcall, pairs = ...
local places = { open = io, lines = io, input = io, loadfile = _G, dofile = _G }
local standard, stand_ins = {}, {}
state.places, state.standard, state.stand_ins = places, standard, stand_ins
local function serve()
  if not (pcall(require, "zemblor.data") and state.served) then
    for name, place in pairs(places) do
      if place[name] == stand_ins[name] then place[name] = standard[name] end
    end
    state.served = standard
  end
  return state.served
end
for name, place in pairs(places) do
  standard[name] = place[name]
  stand_ins[name] = function(...) return (state.served or serve())[name](...) end
  place[name] = stand_ins[name]
end
)LUA";

// file_calls(): the state of the stand-ins (places, standard, stand_ins,
// served), or nil in a program without data.
int data_file_calls(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, file_calls_key);
    return 1;
}

}  // namespace

void serve_data_to_file_calls(lua_State* L, const payload::PayloadTrailer& trailer)
{
    if (trailer.data_index == 0)
        return;
    if (luaL_loadbuffer(L, stand_ins_source, sizeof stand_ins_source - 1, "=zemblor.data") != 0) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, file_calls_key);
    lua_getglobal(L, "require");
    lua_getglobal(L, "pcall");
    lua_getglobal(L, "pairs");
    if (lua_pcall(L, 4, 0, 0) != 0)
        lua_pop(L, 1);
}

void publish_builtin_modules(lua_State* L, const payload::PayloadTrailer& trailer)
{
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
        {"file_calls", data_file_calls}};
    for (const auto& f : functions) {
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, f.function, 1);
        lua_setfield(L, -3, f.name);
    }
    lua_pop(L, 1);  // the index, held by the closures

    lua_pushcclosure(L, open_core, 1);
    lua_setfield(L, -2, "zemblor.data.core");
    lua_pushcclosure(L, open_data, 0);
    lua_setfield(L, -2, "zemblor.data");
    lua_setglobal(L, "builtinmodules");
}
