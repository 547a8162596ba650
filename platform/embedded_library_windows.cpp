// C modules carried in a Windows program. Each DLL takes one of two routes,
// decided from what it holds (executables/library_route.hpp):
//
// - Mapped by the program itself, from memory, where that behaves exactly
//   as a DLL Windows loaded (library_mapping_windows.cpp), its TLS
//   callbacks and its entry point called for the process and for every
//   thread started after it (library_notifications_windows.cpp).
// - Loaded by Windows' own loader, from the program's private folder of
//   DLLs (library_folder.hpp), when the DLL needs a module the system
//   knows: it looks itself up, holds thread-local variables, delay-loads,
//   has a manifest, registers exception handlers, or imports or is
//   imported by another DLL the program carries
//   (library_system_route_windows.cpp).
//
// The DLL's file is read once (dll_facts) for both the choice and the
// route taken.
//
// Imports of the engine's API (LuaJIT's from lua51.dll, or lua5.1.dll as
// some modules name it; Lua 5.4's from lua54.dll: engine_dll.hpp) bind to
// this program's own exports: on the first route directly, on the second
// through the forwarder of that name the packer puts in the program. A DLL the program does not carry comes from the system
// folder only: never the current folder, the PATH or the program's folder.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/dll_facts.hpp"
#include "../executables/library_route.hpp"
#include "carried_library_windows.hpp"
#include "engine_dll.hpp"

#include <lua.hpp>
#include <windows.h>

namespace platform {

namespace {

#ifdef _WIN64
constexpr std::uint16_t own_machine = pe::machine_amd64;
constexpr bool own_pe32_plus = true;
#else
constexpr std::uint16_t own_machine = pe::machine_i386;
constexpr bool own_pe32_plus = false;
#endif

struct CarriedImports {
    const CarriedLibrary* library;
    bool found;
};

// Notes whether the DLL imports one the program carries by an import that
// links a chain (library_route.hpp): any but this engine's API, whose
// forwarder the program loads for whoever imports it.
bool note_carried_import(void* context, std::string_view library, bool)
{
    auto* imports = static_cast<CarriedImports*>(context);
    char lower[MAX_PATH + 1];
    if (engine_api::is_api_dll(library) || !pe::dll_entry_name(library, lower, sizeof lower))
        return true;
    imports->found = imports->library->carries(imports->library->context, lower);
    return !imports->found;
}

}  // namespace

void* load_carried_library(lua_State* L, std::span<const std::uint8_t> bytes, const CarriedLibrary& carried)
{
    const char* name = carried.name;
    CarriedImports imports{&carried, false};
    const pe::DllFacts facts = pe::read_dll_facts(bytes, note_carried_import, &imports);
    const pe::Headers& h = facts.headers;
    if (!facts.dll) {
        lua_pushfstring(L, "%s is no Windows DLL: this system cannot load it", name);
        return nullptr;
    }
    if (h.machine != own_machine || h.pe32_plus != own_pe32_plus) {
        lua_pushfstring(L, "%s is a DLL for another machine than this program's", name);
        return nullptr;
    }
    const pe::RouteDecision route = pe::library_route(facts, pe::in_chain(imports.found, carried.needed_by_carried));
    if (route.reason == pe::RouteReason::damaged) {
        lua_pushfstring(L, "%s cannot be loaded: it is damaged", name);
        return nullptr;
    }
    if (route.route == pe::Route::system_loader)
        return load_by_system(L, bytes, h, carried);
    return map_library(L, bytes, h, name);
}

void* library_function(void* handle, const char* name)
{
    auto* library = static_cast<Library*>(handle);
    if (library->system != nullptr)
        return reinterpret_cast<void*>(GetProcAddress(library->system, name));
    const pe::ImageView view{{library->image, library->headers.size_of_image}, &library->headers, true};
    std::uint32_t rva = 0;
    if (!pe::find_export(view, name, rva))
        return nullptr;
    return library->image + rva;
}

}  // namespace platform
