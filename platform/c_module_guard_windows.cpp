// C modules of a Windows program. The program carries the engine and
// exports its API; C modules import that API from the engine's DLL
// (lua51.dll for LuaJIT, lua54.dll for Lua 5.4: engine_dll.hpp), and the
// forwarder of that name beside the program passes every call on to it. A
// module that binds another such DLL (a full engine: an older layout, one
// found on the PATH) would bring a second engine into the process, and two
// engines corrupt each other's memory.
//
// So require's C searchers and package.loadlib load the library first
// themselves, look at what it bound, and refuse it before the engine looks
// up its luaopen_ function. Finding, loading and every message of their own
// stay the engine's: the engine's functions do the work, with the library
// held loaded meanwhile so that it is loaded only once.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/pe_imports.hpp"
#include "../executables/little_endian.hpp"
#include "engine_api.hpp"
#include "engine_dll.hpp"
#include "platform.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// The guarded searchers' upvalues: the engine's searcher,
// package.searchpath, whether it is the root searcher.
constexpr int searcher_upvalues = 3;

#if LUA_VERSION_NUM >= 504
const char* const second_engine =
    "the library binds the Lua engine %s, a second engine in this program: "
    "C modules need zemblor's lua54.dll beside the program";
#else
const char* const second_engine =
    "the library binds the Lua engine %s, a second engine in this program: "
    "C modules need zemblor's lua51.dll beside the program";
#endif

HMODULE module_at(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

// True when the code of a DLL's lua_gettop is the forwarder's thunk: a jump
// through a slot of the same DLL (FF 25: x86-64 relative to the next
// instruction, i686 an absolute address) that holds this program's
// lua_gettop. Nothing of the DLL is called.
bool forwards_here(HMODULE dll, const unsigned char* code)
{
    if (code[0] != 0xFF || code[1] != 0x25)
        return false;
    std::int32_t displacement;
    std::memcpy(&displacement, code + 2, sizeof displacement);
#ifdef _WIN64
    const unsigned char* slot = code + 6 + displacement;
#else
    auto slot = reinterpret_cast<const unsigned char*>(
        static_cast<std::uintptr_t>(static_cast<std::uint32_t>(displacement)));
#endif
    if (module_at(slot) != dll)
        return false;
    void* target;
    std::memcpy(&target, slot, sizeof target);
    return target == reinterpret_cast<void*>(&lua_gettop);
}

struct EngineSearch {
    const std::uint8_t* base;
    std::span<const std::uint8_t> image;
    HMODULE found;
};

// Notes the DLL an import directory entry was bound to when it exports a
// lua_gettop that is neither this program's nor the forwarder's.
bool note_foreign_engine(void* context, const pe::ImportedLibrary& library)
{
    auto* search = static_cast<EngineSearch*>(context);
    if (!le::inside(search->image, library.slots, sizeof(void*)))
        return true;
    void* bound;
    std::memcpy(&bound, search->base + library.slots, sizeof bound);
    HMODULE dll = bound != nullptr ? module_at(bound) : nullptr;
    if (dll == nullptr)
        return true;
    auto code = reinterpret_cast<const unsigned char*>(GetProcAddress(dll, "lua_gettop"));
    if (code == nullptr || code == reinterpret_cast<const unsigned char*>(&lua_gettop) ||
        forwards_here(dll, code))
        return true;
    search->found = dll;
    return false;
}

// The Lua engine other than this program's that a loaded module binds: a
// DLL it imports from that exports lua_gettop, unless that is the program
// itself or the forwarder. Which DLL the loader bound each import to shows
// in the first entry of its address table. Null when there is none.
HMODULE foreign_engine(HMODULE module)
{
    auto base = reinterpret_cast<const std::uint8_t*>(module);
    // A loaded module's headers lie in its first page.
    pe::Headers h;
    if (pe::read_headers({base, pe::header_read_size}, h) == pe::HeaderStatus::not_pe)
        return nullptr;
    EngineSearch search{base, {base, h.size_of_image}, nullptr};
    pe::visit_import_directory(pe::ImageView{search.image, &h, true}, note_foreign_engine, &search);
    return search.found;
}

// Pushes why a module that binds engine is refused, naming the engine's
// file as file names reach Lua (the ANSI code page).
void push_refusal(lua_State* L, HMODULE engine)
{
    for (DWORD size = MAX_PATH;; size *= 2) {
        auto path = static_cast<char*>(lua_newuserdata(L, size));
        DWORD n = GetModuleFileNameA(engine, path, size);
        if (n == 0 || (n < size) || size >= 65536) {
            lua_pushfstring(L, second_engine, n != 0 && n < size ? path : engine_api::forwarder_dll);
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
}

// Loads the library at path as the engine's package library will. Null
// when it cannot be loaded (the engine then says why) and when it binds a
// second engine: then it is released again and the reason pushed.
HMODULE hold_library(lua_State* L, const char* path, bool& refused)
{
    refused = false;
    HMODULE library = LoadLibraryExA(path, nullptr, 0);
    if (library == nullptr)
        return nullptr;
    HMODULE engine = foreign_engine(library);
    if (engine == nullptr)
        return library;
    push_refusal(L, engine);
    FreeLibrary(library);
    refused = true;
    return nullptr;
}

// Calls the engine's function (upvalue 1) with the arguments as they came,
// then releases library; returns what the function returned or raises its
// error.
int call_engine(lua_State* L, int nargs, HMODULE library)
{
    lua_settop(L, nargs);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    if (library != nullptr)
        FreeLibrary(library);
    if (status != 0)
        return lua_error(L);
    return lua_gettop(L);
}

// The file the engine's C searcher (or, with root, its C root searcher)
// will load for the module name at index 1: package.searchpath (upvalue 2)
// on package.cpath, as the engine's searchers do; null when there is none
// to look at. The guarded searchers keep the package table
// (engine_api::push_closure_keeping).
const char* library_of(lua_State* L, bool root)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return nullptr;
    const char* name = lua_tostring(L, 1);
    lua_getfield(L, engine_api::kept_table_index(searcher_upvalues), "cpath");
    if (!lua_isstring(L, -1))
        return nullptr;
    int cpath = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    if (root) {
        const char* dot = std::strchr(name, '.');
        if (dot == nullptr)
            return nullptr;
        lua_pushlstring(L, name, static_cast<std::size_t>(dot - name));
    } else {
        lua_pushvalue(L, 1);
    }
    lua_pushvalue(L, cpath);
    lua_call(L, 2, 1);
    return lua_tostring(L, -1);
}

// package.loaders[3] and [4] (package.searchers in 5.4), the C and the C
// root searcher, guarded.
// Upvalues: the engine's searcher, package.searchpath, whether it is the
// root searcher.
int guarded_searcher(lua_State* L)
{
    int nargs = lua_gettop(L);
    const char* path = library_of(L, lua_toboolean(L, lua_upvalueindex(3)));
    HMODULE library = nullptr;
    if (path != nullptr) {
        bool refused;
        library = hold_library(L, path, refused);
        if (refused)
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s",
                              lua_tostring(L, 1), path, lua_tostring(L, -1));
    }
    return call_engine(L, nargs, library);
}

// package.loadlib, guarded; a refusal is reported like a library that
// cannot be opened: nil, the message, "open". Upvalue: the engine's loadlib.
int guarded_loadlib(lua_State* L)
{
    int nargs = lua_gettop(L);
    HMODULE library = nullptr;
    if (lua_type(L, 1) == LUA_TSTRING) {
        bool refused;
        library = hold_library(L, lua_tostring(L, 1), refused);
        if (refused) {
            lua_pushnil(L);
            lua_insert(L, -2);
            lua_pushliteral(L, "open");
            return 3;
        }
    }
    return call_engine(L, nargs, library);
}

// Replaces the function at key of the table at index t by the guard with
// the function and the extra upvalues below the top, keeping the package
// table with it, as the engine's own package functions do.
void guard(lua_State* L, int t, int key_index, lua_CFunction guard_function, int extra, int package)
{
    lua_pushvalue(L, key_index);
    lua_gettable(L, t);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1 + extra);
        return;
    }
    lua_insert(L, -(extra + 1));
    engine_api::push_closure_keeping(L, guard_function, extra + 1, package);
    lua_pushvalue(L, key_index);
    lua_insert(L, -2);
    lua_settable(L, t);
}

int install_guards(lua_State* L)
{
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1))
        return 0;
    int package = lua_gettop(L);
    lua_getfield(L, package, engine_api::searchers_field);
    int loaders = lua_gettop(L);
    lua_getfield(L, package, "searchpath");
    int searchpath = lua_gettop(L);
    if (lua_istable(L, loaders) && lua_isfunction(L, searchpath)) {
        for (int i = 3; i <= 4; i++) {
            lua_pushinteger(L, i);
            int key = lua_gettop(L);
            lua_pushvalue(L, searchpath);
            lua_pushboolean(L, i == 4);
            guard(L, loaders, key, guarded_searcher, searcher_upvalues - 1, package);
            lua_settop(L, key - 1);
        }
    }
    lua_pushliteral(L, "loadlib");
    guard(L, package, lua_gettop(L), guarded_loadlib, 0, package);
    return 0;
}

}  // namespace

bool guard_c_modules(lua_State* L)
{
    return engine_api::call_protected(L, install_guards) == 0;
}

}  // namespace platform
