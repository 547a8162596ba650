// C modules carried in a Windows program. Each DLL takes one of two routes,
// decided from what it holds (executables/library_route.hpp):
//
// - Mapped by the program itself, from memory, where that behaves exactly
//   as a DLL Windows loaded: memory reserved for it, its sections copied
//   and relocated, its imports bound, its pages protected as its sections
//   ask, its x86-64 unwind tables registered (the engine raises its errors
//   by unwinding through the C module's frames), its TLS callbacks and its
//   entry point called, for the process and for every thread started
//   after it (the program's own TLS callback passes those on). Nothing is
//   written to any file, and the bytes mapped are the bytes inflated from
//   the program.
// - Loaded by Windows' own loader, from the program's private folder of
//   DLLs (library_folder.hpp), when the DLL needs a module the system
//   knows: it looks itself up, holds thread-local variables, delay-loads,
//   has a manifest, registers exception handlers, or imports or is
//   imported by another DLL the program carries. The carried DLLs it
//   imports are loaded first, the same way, so that Windows binds its
//   imports to them by name; every other import must be found in the
//   system folder, and is loaded from there before it.
//
// Imports of the engine's API (from lua51.dll, or lua5.1.dll as some
// modules name it) bind to this program's own exports: on the first route
// directly, on the second through the forwarder lua51.dll the packer puts
// in the program. A DLL the program does not carry comes from the system
// folder only: never the current folder, the PATH or the program's folder.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/library_route.hpp"
#include "../executables/pe_imports.hpp"
#include "../executables/pe_loader.hpp"
#include "library_folder.hpp"
#include "library_folder_walk.hpp"
#include "platform.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace platform {

namespace {

// A carried library: mapped here (image) or loaded by Windows (system).
struct Library {
    std::uint8_t* image;
    pe::Headers headers;
    HMODULE system;
    Library* started_before;  // the list of the mapped ones started, last first
};

// The mapped libraries whose entry point has started them, last first.
// Each hears of every thread started and ended after it, and at the
// process's end gets DLL_PROCESS_DETACH, as the system's loader tells the
// DLLs it loaded, so that their C runtime runs their destructors and
// flushes what they buffered. Only ever grows at its head (a thread
// starting meanwhile sees the list before or after) until the process ends.
Library* started_libraries;

#ifdef _WIN64
constexpr std::uint16_t own_machine = pe::machine_amd64;
constexpr bool own_pe32_plus = true;
#else
constexpr std::uint16_t own_machine = pe::machine_i386;
constexpr bool own_pe32_plus = false;
#endif

// A DLL the program does not carry, from the system folder only; null once
// the reason has been pushed.
HMODULE load_system_dll(lua_State* L, const char* name, const char* library)
{
    HMODULE system = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (system == nullptr)
        lua_pushfstring(L, "%s needs %s, which is neither in the program nor in the system folder (error %d)",
                        name, library, static_cast<int>(GetLastError()));
    return system;
}

struct Binding {
    lua_State* L;
    const char* name;
};

// The C string of a name of the image (NUL-terminated there).
const char* text_of(std::string_view name)
{
    return name.data();
}

bool resolve_import(void* context, const pe::Import& import, std::uint64_t& address)
{
    auto* b = static_cast<Binding*>(context);
    const char* library = text_of(import.library);
    FARPROC function = nullptr;
    if (pe::is_engine_dll(import.library)) {
        if (!import.name.empty())
            function = GetProcAddress(GetModuleHandleW(nullptr), text_of(import.name));
        if (function == nullptr) {
            lua_pushfstring(b->L, "%s imports %s from %s, which this program's engine does not have",
                            b->name, import.name.empty() ? "a function by number" : text_of(import.name),
                            library);
            return false;
        }
        address = reinterpret_cast<std::uintptr_t>(function);
        return true;
    }
    HMODULE system = load_system_dll(b->L, b->name, library);
    if (system == nullptr)
        return false;
    function = import.name.empty()
                   ? GetProcAddress(system, reinterpret_cast<LPCSTR>(std::uintptr_t(import.ordinal)))
                   : GetProcAddress(system, text_of(import.name));
    if (function == nullptr) {
        if (import.name.empty())
            lua_pushfstring(b->L, "%s imports function number %d from %s, which has none", b->name,
                            static_cast<int>(import.ordinal), library);
        else
            lua_pushfstring(b->L, "%s imports %s from %s, which has none", b->name,
                            text_of(import.name), library);
        return false;
    }
    address = reinterpret_cast<std::uintptr_t>(function);
    return true;
}

DWORD protection_of(std::uint32_t characteristics)
{
    const bool execute = characteristics & IMAGE_SCN_MEM_EXECUTE;
    const bool write = characteristics & IMAGE_SCN_MEM_WRITE;
    const bool read = characteristics & IMAGE_SCN_MEM_READ;
    if (execute)
        return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (write)
        return PAGE_READWRITE;
    return read ? PAGE_READONLY : PAGE_NOACCESS;
}

// Gives each section's pages the protection its characteristics ask for;
// the headers become read-only.
bool protect_sections(std::uint8_t* image, const pe::Headers& h)
{
    DWORD old;
    if (!VirtualProtect(image, h.size_of_headers, PAGE_READONLY, &old))
        return false;
    std::span<const std::uint8_t> headers(image, h.size_of_headers);
    for (std::uint16_t i = 0; i < h.section_count; i++) {
        pe::Section s = pe::section_at(headers, h, i);
        std::uint32_t size = pe::section_extent(s);
        if (size == 0)
            continue;
        if (!VirtualProtect(image + s.virtual_address, size, protection_of(s.characteristics), &old))
            return false;
    }
    return FlushInstructionCache(GetCurrentProcess(), image, h.size_of_image) != 0;
}

struct CallbackCall {
    void* image;
    DWORD reason;
};

bool call_tls_callback(void* context, std::uint64_t address)
{
    auto* call = static_cast<CallbackCall*>(context);
    auto callback = reinterpret_cast<PIMAGE_TLS_CALLBACK>(static_cast<std::uintptr_t>(address));
    callback(call->image, call->reason, nullptr);
    return true;
}

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// Tells a mapped library of a thread or of the process: attaching, its TLS
// callbacks and then its entry point; detaching, the other way round, as
// the system's loader does (lpReserved non-null: the process is ending).
void notify(Library* library, DWORD reason, LPVOID reserved)
{
    const pe::Headers& h = library->headers;
    CallbackCall call{library->image, reason};
    bool attach = reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH;
    if (attach)
        pe::visit_tls_callbacks({library->image, h.size_of_image}, h,
                                reinterpret_cast<std::uintptr_t>(library->image), call_tls_callback, &call);
    if (h.entry_point != 0) {
        auto entry = reinterpret_cast<EntryPoint>(library->image + h.entry_point);
        entry(reinterpret_cast<HINSTANCE>(library->image), reason, reserved);
    }
    if (!attach)
        pe::visit_tls_callbacks({library->image, h.size_of_image}, h,
                                reinterpret_cast<std::uintptr_t>(library->image), call_tls_callback, &call);
}

Library* first_started()
{
    return __atomic_load_n(&started_libraries, __ATOMIC_ACQUIRE);
}

// A thread starting hears from the libraries in the order they started.
void attach_thread(Library* library)
{
    if (library == nullptr)
        return;
    attach_thread(library->started_before);
    notify(library, DLL_THREAD_ATTACH, nullptr);
}

// Tells the mapped libraries, last started first, that the process ends.
void detach_libraries()
{
    while (Library* library = first_started()) {
        started_libraries = library->started_before;
        notify(library, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
    }
}

// The program's TLS callback: Windows calls it for every thread that starts
// or ends, and it passes each on to the mapped libraries, as Windows passes
// them to the DLLs it loaded. The process's end reaches them through the C
// runtime's exit (std::atexit), or here when the process ends without it
// (ExitProcess called directly) where Windows calls this for that too.
void NTAPI pass_on_notification(PVOID, DWORD reason, PVOID)
{
    switch (reason) {
    case DLL_THREAD_ATTACH:
        attach_thread(first_started());
        break;
    case DLL_THREAD_DETACH:
        for (Library* library = first_started(); library != nullptr; library = library->started_before)
            notify(library, DLL_THREAD_DETACH, nullptr);
        break;
    case DLL_PROCESS_DETACH:
        detach_libraries();
        break;
    default:
        break;
    }
}

#ifdef _WIN64
bool register_unwind_tables(std::uint8_t* image, const pe::Headers& h)
{
    std::uint32_t rva = 0, count = 0;
    if (pe::exception_table({image, h.size_of_image}, h, rva, count) != pe::LoadStatus::ok)
        return false;
    if (count == 0)
        return true;
    return RtlAddFunctionTable(reinterpret_cast<PRUNTIME_FUNCTION>(image + rva), count,
                               reinterpret_cast<DWORD64>(image)) != FALSE;
}
#else
bool register_unwind_tables(std::uint8_t*, const pe::Headers&)
{
    return true;  // 32-bit code unwinds through the chain of frames on the stack
}
#endif

const char* layout_failure(pe::LoadStatus status)
{
    switch (status) {
    case pe::LoadStatus::bad_layout:
        return "a section lies outside its image or its file";
    case pe::LoadStatus::bad_relocation:
        return "its relocation table is damaged";
    case pe::LoadStatus::bad_imports:
        return "its import table is damaged";
    case pe::LoadStatus::bad_tls:
        return "its TLS directory is damaged";
    case pe::LoadStatus::bad_exceptions:
        return "its exception table is damaged";
    case pe::LoadStatus::thread_data:
        return "it has thread-local variables, which only a DLL loaded from a file can have";
    case pe::LoadStatus::unresolved:
    case pe::LoadStatus::ok:
        break;
    }
    return "it is damaged";
}

// Reserves the image's memory, at its preferred base when that is free.
std::uint8_t* reserve_image(const pe::Headers& h)
{
    void* preferred = reinterpret_cast<void*>(static_cast<std::uintptr_t>(h.image_base));
    void* image = VirtualAlloc(preferred, h.size_of_image, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (image == nullptr)
        image = VirtualAlloc(nullptr, h.size_of_image, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return static_cast<std::uint8_t*>(image);
}

// Lays the image out and binds it; on failure, pushes why.
bool lay_out(lua_State* L, std::span<const std::uint8_t> bytes, const pe::Headers& h,
             std::uint8_t* image, const char* name)
{
    std::span<std::uint8_t> mapped(image, h.size_of_image);
    pe::map_image(bytes, h, mapped);
    std::uint64_t delta = reinterpret_cast<std::uintptr_t>(image) - h.image_base;
    if (delta != 0 && (h.characteristics & IMAGE_FILE_RELOCS_STRIPPED)) {
        lua_pushfstring(L, "%s cannot be loaded: its relocations are stripped and its address is taken",
                        name);
        return false;
    }
    pe::LoadStatus status = pe::relocate(mapped, h, delta);
    if (status == pe::LoadStatus::ok)
        status = pe::check_thread_data(mapped, h, reinterpret_cast<std::uintptr_t>(image));
    if (status == pe::LoadStatus::ok) {
        Binding binding{L, name};
        status = pe::bind_imports(mapped, h, resolve_import, &binding);
        if (status == pe::LoadStatus::unresolved)
            return false;  // the resolver has said why
    }
    if (status != pe::LoadStatus::ok) {
        lua_pushfstring(L, "%s cannot be loaded: %s", name, layout_failure(status));
        return false;
    }
    return true;
}

// Maps the DLL here; null once the reason has been pushed.
Library* map_library(lua_State* L, std::span<const std::uint8_t> bytes, const pe::Headers& h, const char* name)
{
    pe::LoadStatus layout = pe::check_layout(bytes, h);
    if (layout == pe::LoadStatus::ok && h.entry_point >= h.size_of_image)
        layout = pe::LoadStatus::bad_layout;
    if (layout != pe::LoadStatus::ok) {
        lua_pushfstring(L, "%s cannot be loaded: %s", name, layout_failure(layout));
        return nullptr;
    }
    std::uint8_t* image = reserve_image(h);
    if (image == nullptr) {
        lua_pushfstring(L, "no memory for the image of %s", name);
        return nullptr;
    }
    if (!lay_out(L, bytes, h, image, name)) {
        VirtualFree(image, 0, MEM_RELEASE);
        return nullptr;
    }
    if (!protect_sections(image, h) || !register_unwind_tables(image, h)) {
        lua_pushfstring(L, "%s cannot be loaded: its pages cannot be set up (error %d)", name,
                        static_cast<int>(GetLastError()));
        VirtualFree(image, 0, MEM_RELEASE);
        return nullptr;
    }
    auto* library = static_cast<Library*>(std::calloc(1, sizeof(Library)));
    if (library == nullptr) {
        lua_pushliteral(L, "not enough memory");
        VirtualFree(image, 0, MEM_RELEASE);
        return nullptr;
    }
    library->image = image;
    library->headers = h;
    // From here on the library's own code runs: it stays mapped whatever
    // it does, as a DLL whose entry point failed stays in memory until
    // nothing refers to it.
    CallbackCall attach{image, DLL_PROCESS_ATTACH};
    if (pe::visit_tls_callbacks({image, h.size_of_image}, h, reinterpret_cast<std::uintptr_t>(image),
                                call_tls_callback, &attach) != pe::LoadStatus::ok) {
        lua_pushfstring(L, "%s cannot be loaded: %s", name, layout_failure(pe::LoadStatus::bad_tls));
        return nullptr;
    }
    if (h.entry_point != 0) {
        auto entry = reinterpret_cast<EntryPoint>(image + h.entry_point);
        if (!entry(reinterpret_cast<HINSTANCE>(image), DLL_PROCESS_ATTACH, nullptr)) {
            lua_pushfstring(L, "%s refused to start (its entry point returned FALSE)", name);
            return nullptr;
        }
    }
    static bool detach_at_exit = false;
    if (!detach_at_exit)
        detach_at_exit = std::atexit(detach_libraries) == 0;
    library->started_before = started_libraries;
    __atomic_store_n(&started_libraries, library, __ATOMIC_RELEASE);
    return library;
}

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
    bool carried_found;  // asking: an import the program carries
    bool loading;        // loading each import; false once one has failed
};

// Loads the carried library an import names (in lower case), when there
// is one; its handle goes into loaded.
int carried_import(const Imports& imports, const char* lower, void** loaded)
{
    std::string_view name(lower);
    if (pe::is_engine_dll(name))
        name = "lua51.dll";  // the forwarder, under the one name the packer gives it
    return imports.library->dependency(imports.library->context, name, loaded);
}

// Notes whether the DLL imports one the program carries (the engine's
// forwarder aside, which every module imports).
bool note_carried_import(void* context, std::string_view library, bool)
{
    auto* imports = static_cast<Imports*>(context);
    char lower[MAX_PATH + 1];
    if (pe::is_engine_dll(library) || !pe::dll_entry_name(library, lower, sizeof lower))
        return true;
    if (imports->library->carries(imports->library->context, lower))
        imports->carried_found = true;
    return !imports->carried_found;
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

// Has Windows' loader load the DLL from the program's folder of DLLs, the
// DLLs it imports first; null once the reason has been pushed.
Library* load_by_system(lua_State* L, std::span<const std::uint8_t> bytes, const pe::Headers& h,
                        const CarriedLibrary& carried)
{
    Imports imports{L, &carried, false, true};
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

}  // namespace

// The program's TLS callback, after the C runtime's own.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK zemblor_pass_on_notification =
    pass_on_notification;

void* load_carried_library(lua_State* L, std::span<const std::uint8_t> bytes, const CarriedLibrary& carried)
{
    const char* name = carried.name;
    pe::Headers h;
    if (pe::read_headers(bytes, h) != pe::HeaderStatus::ok || !(h.characteristics & pe::file_is_dll)) {
        lua_pushfstring(L, "%s is no Windows DLL: this system cannot load it", name);
        return nullptr;
    }
    if (h.machine != own_machine || h.pe32_plus != own_pe32_plus) {
        lua_pushfstring(L, "%s is a DLL for another machine than this program's", name);
        return nullptr;
    }
    Imports asking{L, &carried, false, false};
    bool chained = carried.needed_by_carried;
    if (!chained) {
        pe::visit_imported_libraries(bytes, h, note_carried_import, &asking);
        chained = asking.carried_found;
    }
    pe::RouteDecision route = pe::library_route(bytes, chained);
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
