// A DLL loaded by Windows' own loader, from the program's private folder of
// DLLs (library_folder.hpp), when the DLL needs a module the system knows.
// The carried DLLs it imports are loaded first, the same way, so that
// Windows binds its imports to them by name; every other import must be
// found in the system folder, and is loaded from there before it. Imports
// of the engine's API bind through the forwarder (lua51.dll, lua54.dll) the packer puts
// in the program. A DLL the program does not carry comes from the system
// folder only: never the current folder, the PATH or the program's folder.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/pe_imports.hpp"
#include "carried_library_windows.hpp"
#include "engine_dll.hpp"
#include "library_folder.hpp"
#include "library_folder_walk.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace platform {

HMODULE load_system_dll(lua_State* L, const char* name, const char* library)
{
    HMODULE system = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (system == nullptr)
        lua_pushfstring(L, "%s needs %s, which is neither in the program nor in the system folder (error %d)",
                        name, library, static_cast<int>(GetLastError()));
    return system;
}

namespace {

// The file name Windows would know a library by: an import's name as it
// is, a module's last part with ".dll" (socket.core: core.dll).
void file_name_of(const char* name, char* out, std::size_t capacity)
{
    std::string_view n(name);
    if (!pe::is_dll_file_name(n)) {
        std::size_t dot = n.rfind('.');
        if (dot != std::string_view::npos)
            n = std::string_view(n.data() + dot + 1, n.size() - dot - 1);
    }
    std::size_t length = n.size() < capacity - 5 ? n.size() : capacity - 5;
    std::memcpy(out, n.data(), length);
    out[length] = 0;
    if (!pe::is_dll_file_name(n))
        std::memcpy(out + length, ".dll", 5);
}

struct Imports {
    lua_State* L;
    const CarriedLibrary* library;
    bool loading;  // loading each import; false once one has failed
};

// Loads the carried library an import names (in lower case), when there
// is one; its handle goes into loaded.
int carried_import(const Imports& imports, const char* lower, void** loaded)
{
    std::string_view name(lower);
    if (engine_api::is_api_dll(name))
        name = engine_api::forwarder_dll;  // the forwarder, under the one name the packer gives it
    return imports.library->dependency(imports.library->context, name, loaded);
}

// Loads, before the library itself, each DLL it imports or delay-loads:
// the program's own copy when it carries one, else the system folder's.
bool load_import(void* context, std::string_view library, bool)
{
    auto* imports = static_cast<Imports*>(context);
    lua_State* L = imports->L;
    const char* name = imports->library->name;
    char lower[MAX_PATH + 1];
    void* loaded = nullptr;
    if (!pe::dll_entry_name(library, lower, sizeof lower)) {
        lua_pushfstring(L, "%s imports a DLL of too long a name", name);
    } else {
        switch (carried_import(*imports, lower, &loaded)) {
        case dependency_loaded:
            if (static_cast<Library*>(loaded)->system != nullptr)
                return true;
            lua_pushfstring(L, "%s needs the DLL the program carries as %s, which it mapped itself", name,
                            lower);
            break;
        case dependency_failed:
            break;
        default:
            if (load_system_dll(L, name, lower) != nullptr)
                return true;
            break;
        }
    }
    imports->loading = false;
    return false;
}

}  // namespace

Library* load_by_system(lua_State* L, std::span<const std::uint8_t> bytes, const pe::Headers& h,
                        const CarriedLibrary& carried)
{
    Imports imports{L, &carried, true};
    // A visitor that stops the walk (an import failed) ends it with true:
    // loading tells the two apart.
    if (!pe::visit_imported_libraries(bytes, h, load_import, &imports) || !imports.loading) {
        if (imports.loading)
            lua_pushfstring(L, "%s cannot be loaded: its import table is damaged", carried.name);
        return nullptr;
    }
    char file_name[MAX_PATH + 1];
    file_name_of(carried.name, file_name, sizeof file_name);
    wchar_t path[4096];
    HANDLE kept = keep_library_file(L, bytes, file_name, path, sizeof path / sizeof path[0]);
    if (kept == INVALID_HANDLE_VALUE)
        return nullptr;
    // kept stays open until the process ends: while it is, no one can
    // change, rename or delete the file loaded.
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        push_system_failure(L, "the file %s for %s cannot be loaded by the system's loader", path, file_name);
        return nullptr;
    }
    auto* library = static_cast<Library*>(std::calloc(1, sizeof(Library)));
    if (library == nullptr) {
        lua_pushliteral(L, "not enough memory");
        return nullptr;
    }
    library->system = module;
    return library;
}

}  // namespace platform
