// C modules carried in a Windows program, loaded from memory: Windows loads
// DLLs only from files, so the program maps the DLL itself, as the system's
// loader would (executables/pe_loader.hpp lays out the image): memory reserved
// for it, its sections copied and relocated, its imports bound, its pages
// protected as its sections ask, its x86-64 unwind tables registered (the
// engine raises its errors by unwinding through the C module's frames),
// its TLS callbacks and its entry point called. Nothing is written to any
// file: no folder is needed, none can be planted, nothing is left behind,
// and the bytes mapped are the bytes inflated from the program.
//
// Imports of the engine's API (from lua51.dll, or lua5.1.dll as some
// modules name it) bind to this program's own exports: no forwarder and no
// second engine. A DLL the program carries (entered under its name) is
// loaded from memory too; any other is loaded by the system, from the
// program's folder or the system folder only (never the current folder or
// the PATH).
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/pe_loader.hpp"
#include "platform.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

namespace platform {

namespace {

struct MemoryLibrary {
    std::uint8_t* image;
    pe::Headers headers;
    MemoryLibrary* started_before;  // the list of the started ones, last first
};

// The libraries whose entry point has started them, last first: at the
// process's end each gets DLL_PROCESS_DETACH, as the system's loader gives
// the DLLs it loaded, so that their C runtime runs their destructors and
// flushes what they buffered.
MemoryLibrary* started_libraries;

#ifdef _WIN64
constexpr std::uint16_t own_machine = pe::machine_amd64;
constexpr bool own_pe32_plus = true;
#else
constexpr std::uint16_t own_machine = pe::machine_i386;
constexpr bool own_pe32_plus = false;
#endif

bool same_name(std::string_view a, const char* b)
{
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; i++) {
        char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i])
            return false;
    }
    return true;
}

bool is_engine_library(std::string_view name)
{
    return same_name(name, "lua51.dll") || same_name(name, "lua5.1.dll");
}

struct Binding {
    lua_State* L;
    const char* name;
    DependencyLoader dependency;
    void* context;
    bool failed_in_dependency;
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
    if (is_engine_library(import.library)) {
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
    void* carried = nullptr;
    switch (b->dependency(b->context, import.library, &carried)) {
    case dependency_failed:
        b->failed_in_dependency = true;
        return false;
    case dependency_loaded:
        if (!import.name.empty()) {
            function = reinterpret_cast<FARPROC>(library_function(carried, text_of(import.name)));
        }
        break;
    default: {
        HMODULE system = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (system == nullptr) {
            lua_pushfstring(b->L, "%s needs %s, which cannot be loaded (error %d)", b->name, library,
                            static_cast<int>(GetLastError()));
            return false;
        }
        function = import.name.empty()
                       ? GetProcAddress(system, reinterpret_cast<LPCSTR>(std::uintptr_t(import.ordinal)))
                       : GetProcAddress(system, text_of(import.name));
        break;
    }
    }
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

// Tells a library that the process ends: its entry point, then its TLS
// callbacks, as the system's loader does (lpReserved non-null: the process
// is ending).
void detach(MemoryLibrary* library)
{
    const pe::Headers& h = library->headers;
    if (h.entry_point != 0) {
        auto entry = reinterpret_cast<EntryPoint>(library->image + h.entry_point);
        entry(reinterpret_cast<HINSTANCE>(library->image), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
    }
    CallbackCall call{library->image, DLL_PROCESS_DETACH};
    pe::visit_tls_callbacks({library->image, h.size_of_image}, h,
                            reinterpret_cast<std::uintptr_t>(library->image), call_tls_callback, &call);
}

void detach_libraries()
{
    while (MemoryLibrary* library = started_libraries) {
        started_libraries = library->started_before;
        detach(library);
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
             std::uint8_t* image, const char* name, DependencyLoader dependency, void* context)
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
        Binding binding{L, name, dependency, context, false};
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

}  // namespace

void* load_library_from_memory(lua_State* L, std::span<const std::uint8_t> bytes, const char* name,
                               DependencyLoader dependency, void* context)
{
    pe::Headers h;
    if (pe::read_headers(bytes, h) != pe::HeaderStatus::ok || !(h.characteristics & pe::file_is_dll)) {
        lua_pushfstring(L, "%s is no Windows DLL: this system cannot load it", name);
        return nullptr;
    }
    if (h.machine != own_machine || h.pe32_plus != own_pe32_plus) {
        lua_pushfstring(L, "%s is a DLL for another machine than this program's", name);
        return nullptr;
    }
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
    if (!lay_out(L, bytes, h, image, name, dependency, context)) {
        VirtualFree(image, 0, MEM_RELEASE);
        return nullptr;
    }
    if (!protect_sections(image, h) || !register_unwind_tables(image, h)) {
        lua_pushfstring(L, "%s cannot be loaded: its pages cannot be set up (error %d)", name,
                        static_cast<int>(GetLastError()));
        VirtualFree(image, 0, MEM_RELEASE);
        return nullptr;
    }
    auto* library = static_cast<MemoryLibrary*>(std::malloc(sizeof(MemoryLibrary)));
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
    started_libraries = library;
    return library;
}

void* library_function(void* handle, const char* name)
{
    auto* library = static_cast<MemoryLibrary*>(handle);
    const pe::ImageView view{{library->image, library->headers.size_of_image}, &library->headers, true};
    std::uint32_t rva = 0;
    if (!pe::find_export(view, name, rva))
        return nullptr;
    return library->image + rva;
}

}  // namespace platform
