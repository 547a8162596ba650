#include "embedded_searcher.hpp"

#include "chunk_loading.hpp"
#include "data_core.hpp"
#include "embedded_libraries.hpp"
#include "loader_chunk.hpp"

#include "../executables/library_format.hpp"

#include <lua.hpp>

namespace {

// __index of embeddedfiles, with the module index as its upvalue: the
// chunk location number of the module of that name, or nil (for a C
// module, of the library that has its opener: resolve_module). Names
// become Lua strings only when they are asked for.
int embedded_module(lua_State* L)
{
    const auto* index = static_cast<const ModuleIndex*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::size_t length = 0;
    const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    const payload::ModuleRecord* module =
        name != nullptr ? resolve_module(L, *index, {name, length}) : nullptr;
    if (module == nullptr)
        lua_pushnil(L);
    else
        lua_pushnumber(L, chunk_location_number({module->chunk_offset, module->chunk_size}));
    return 1;
}

}  // namespace

const payload::ModuleRecord* resolve_module(lua_State* L, const ModuleIndex& index,
                                            std::string_view name)
{
    const payload::ModuleRecord* latest = find_module(index, name);
    if (latest != nullptr) {
        if (index.earlier_record(latest) == nullptr)
            return latest;
        // Entries of the same name: a chunk for the engine (or one that
        // cannot be read, which then fails when it is loaded) comes first.
        for (const auto* r = latest; r != nullptr; r = index.earlier_record(r)) {
            if (chunk_kind(L, index, r) != ChunkKind::library)
                return r;
        }
        return latest;
    }
    auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return nullptr;
    return library_named(L, index, {name.data(), dot});
}

namespace {

// loadembed(name): the loader of the runtime's own module, or nil.
int load_runtime_module(lua_State* L)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    const auto* trailer = static_cast<const payload::PayloadTrailer*>(lua_touserdata(L, lua_upvalueindex(2)));
    if (trailer == nullptr || !push_runtime_module(L, {name, length}, *trailer))
        lua_pushnil(L);
    return 1;
}

}  // namespace

int loadembed(lua_State* L)
{
    if (lua_isnoneornil(L, 2))
        return load_runtime_module(L);
    const char* name = luaL_checklstring(L, 1, nullptr);
    ChunkLocation location = split_chunk_location(luaL_checknumber(L, 2));
    const auto* index = static_cast<const ModuleIndex*>(lua_touserdata(L, lua_upvalueindex(1)));
    HeapBuffer inflated;
    std::size_t length = 0;
    if (read_chunk_bytes(L, location.chunk_offset, location.chunk_size, inflated, length) != 0)
        return lua_error(L);
    // An error raised here unwinds past inflated's destructor (the stubs
    // have no exceptions): the bytes are freed before it is raised.
    std::span<const std::uint8_t> bytes(inflated.get(), length);
    int status;
    if (executable::is_library(bytes))
        status = push_library_opener(L, index, name, location, bytes) < 0;
    else
        status = load_chunk_bytes(L, name, bytes);
    inflated.reset();
    if (status != 0)
        return lua_error(L);
    return 1;
}

void publish_modules(lua_State* L, ModuleIndex& index, const payload::PayloadTrailer& trailer)
{
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, &index);
    lua_pushcclosure(L, embedded_module, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "embeddedfiles");
    lua_pushlightuserdata(L, &index);
    lua_pushlightuserdata(L, const_cast<payload::PayloadTrailer*>(&trailer));
    lua_pushcclosure(L, loadembed, 2);
    lua_setglobal(L, "loadembed");
}

void install_searcher(lua_State* L)
{
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(loader_chunk), loader_chunk_size,
                        "loader.lc") == 0)
        lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
}
