#include "embedded_libraries.hpp"

#include "../executables/library_format.hpp"
#include "../executables/pe_imports.hpp"
#include "../executables/opener_name.hpp"
#include "../platform/platform.hpp"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>

namespace {

// The libraries loaded so far, by chunk: each is loaded once per process,
// however many of its openers are used and under however many names it is
// entered. Kept until the process ends, as the engine keeps the C
// libraries it loads from disk.
struct LoadedLibrary {
    std::uint32_t chunk_offset;
    std::uint32_t chunk_size;
    void* handle;  // null while it is being loaded (a library that needs itself)
};

LoadedLibrary* loaded;
std::uint32_t loaded_count;
std::uint32_t loaded_capacity;

LoadedLibrary* find_loaded(ChunkLocation location)
{
    for (std::uint32_t i = 0; i < loaded_count; i++) {
        if (loaded[i].chunk_offset == location.chunk_offset && loaded[i].chunk_size == location.chunk_size)
            return &loaded[i];
    }
    return nullptr;
}

LoadedLibrary* add_loaded(ChunkLocation location)
{
    if (loaded_count == loaded_capacity) {
        std::uint32_t capacity = loaded_capacity * 2 + 4;
        void* grown = std::realloc(loaded, capacity * sizeof(LoadedLibrary));
        if (grown == nullptr)
            return nullptr;
        loaded = static_cast<LoadedLibrary*>(grown);
        loaded_capacity = capacity;
    }
    loaded[loaded_count] = {location.chunk_offset, location.chunk_size, nullptr};
    return &loaded[loaded_count++];
}

void forget_loaded(LoadedLibrary* library)
{
    *library = loaded[--loaded_count];
}

ChunkLocation location_of(const payload::ModuleRecord* record)
{
    return {record->chunk_offset, record->chunk_size};
}

struct LoadContext {
    lua_State* L;
    const ModuleIndex* index;
};

void* load_library(lua_State* L, const ModuleIndex* index, ChunkLocation location,
                   std::span<const std::uint8_t> bytes, const char* name, bool needed_by_carried);

// A library the one being loaded needs, when the program carries it: loaded
// first, so that the system's loader takes it instead of looking for a file.
int load_dependency(void* context, std::string_view name, void** handle)
{
    auto* c = static_cast<LoadContext*>(context);
    if (c->index == nullptr)
        return platform::dependency_not_embedded;
    const payload::ModuleRecord* record = library_named(c->L, *c->index, name);
    if (record == nullptr)
        return platform::dependency_not_embedded;
    if (LoadedLibrary* library = find_loaded(location_of(record))) {
        *handle = library->handle;
        if (*handle == nullptr) {
            lua_pushfstring(c->L, "the embedded library %s needs itself to load", record->name.data());
            return platform::dependency_failed;
        }
        return platform::dependency_loaded;
    }
    HeapBuffer inflated;
    std::size_t length = 0;
    if (read_chunk_bytes(c->L, record->chunk_offset, record->chunk_size, inflated, length) != 0)
        return platform::dependency_failed;
    // The record's name ends with the NUL the directory check found.
    *handle = load_library(c->L, c->index, location_of(record), {inflated.get(), length},
                           record->name.data(), true);
    return *handle != nullptr ? platform::dependency_loaded : platform::dependency_failed;
}

// Whether the library at location is entered under a DLL's file name too
// (ending ".dll"): the packer enters so a DLL that another it carries imports.
bool entered_by_file_name(const ModuleIndex* index, ChunkLocation location)
{
    if (index == nullptr)
        return false;
    for (std::uint32_t i = 0; i < index->count; i++) {
        const payload::ModuleRecord* r = index->record(i);
        std::string_view name = r->name;
        if (r->chunk_offset == location.chunk_offset && r->chunk_size == location.chunk_size &&
            pe::is_dll_file_name(name))
            return true;
    }
    return false;
}

bool carries_library(void* context, std::string_view name)
{
    auto* c = static_cast<LoadContext*>(context);
    return c->index != nullptr && library_named(c->L, *c->index, name) != nullptr;
}

// The handle of the library at location, loading it from bytes the first
// time. Null once a message has been pushed.
void* load_library(lua_State* L, const ModuleIndex* index, ChunkLocation location,
                   std::span<const std::uint8_t> bytes, const char* name, bool needed_by_carried)
{
    if (LoadedLibrary* library = find_loaded(location)) {
        if (library->handle == nullptr)
            lua_pushfstring(L, "the embedded library %s needs itself to load", name);
        return library->handle;
    }
    if (add_loaded(location) == nullptr) {
        lua_pushliteral(L, "not enough memory");
        return nullptr;
    }
    LoadContext context{L, index};
    platform::CarriedLibrary carried{name, needed_by_carried || entered_by_file_name(index, location),
                                     load_dependency, carries_library, &context};
    void* handle = platform::load_carried_library(L, bytes, carried);
    // Loading dependencies may have moved the table.
    LoadedLibrary* library = find_loaded(location);
    if (handle == nullptr)
        forget_loaded(library);
    else
        library->handle = handle;
    return handle;
}

}  // namespace

ChunkKind chunk_kind(lua_State* L, const ModuleIndex& index, const payload::ModuleRecord* record)
{
    ChunkKind& kind = index.kind(record);
    if (kind != ChunkKind::unknown)
        return kind;
    HeapBuffer inflated;
    std::size_t length = 0;
    if (read_chunk_bytes(L, record->chunk_offset, record->chunk_size, inflated, length) != 0) {
        lua_pop(L, 1);
        kind = ChunkKind::unreadable;
    } else {
        kind = executable::is_library({inflated.get(), length}) ? ChunkKind::library : ChunkKind::chunk;
    }
    return kind;
}

const payload::ModuleRecord* library_named(lua_State* L, const ModuleIndex& index,
                                           std::string_view name)
{
    for (const auto* r = find_module(index, name); r != nullptr; r = index.earlier_record(r)) {
        if (chunk_kind(L, index, r) == ChunkKind::library)
            return r;
    }
    return nullptr;
}

int push_library_opener(lua_State* L, const ModuleIndex* index, const char* name,
                        ChunkLocation location, std::span<const std::uint8_t> bytes)
{
    // Entered under the name itself, or found through the part before its
    // dot, as the engine's all-in-one searcher finds it.
    std::string_view module(name);
    bool own_entry = index == nullptr || find_module(*index, module) != nullptr;
    // (No substr here: its range check would bring in the C++ library.)
    std::string_view library_name = own_entry ? module : std::string_view(name, module.find('.'));
    lua_pushlstring(L, library_name.data(), library_name.size());
    const char* library_text = lua_tostring(L, -1);

    void* library = load_library(L, index, location, bytes, library_text, false);
    if (library == nullptr) {
        lua_pushfstring(L, "error loading module '%s' from embedded library '%s':\n\t%s", name,
                        library_text, lua_tostring(L, -1));
        return -1;
    }
    // A name too long for any symbol has no opener either.
    char opener[payload::max_name_length + 16];
    bool named = executable::opener_name(module, opener, sizeof opener);
    void* function = named ? platform::library_function(library, opener) : nullptr;
    if (function != nullptr) {
        lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(function));
        return 1;
    }
    if (!own_entry) {
        lua_pushfstring(L, "\n\tno module '%s' in embedded library '%s'", name, library_text);
        return 1;
    }
    lua_pushfstring(L, "error loading module '%s' from embedded library '%s':\n\t"
                       "undefined symbol: %s", name, library_text, named ? opener : "luaopen_");
    return -1;
}
