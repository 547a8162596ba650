// A DLL mapped by the program itself, from memory, where that behaves
// exactly as a DLL Windows loaded: memory reserved for it, its sections
// copied and relocated (pe_loader), its imports bound, its pages protected
// as its sections ask, its x86-64 unwind tables registered (the engine
// raises its errors by unwinding through the C module's frames); then
// started (library_notifications_windows.cpp). Nothing is written to any
// file, and the bytes mapped are the bytes inflated from the program.
// Imports of the engine's API bind to this program's own exports.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/pe_imports.hpp"
#include "../executables/pe_loader.hpp"
#include "carried_library_windows.hpp"
#include "engine_dll.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdlib>

namespace platform {

namespace {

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
    if (engine_api::is_api_dll(import.library)) {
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

}  // namespace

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
    switch (start_library(library)) {
    case StartStatus::started:
        return library;
    case StartStatus::bad_tls:
        lua_pushfstring(L, "%s cannot be loaded: %s", name, layout_failure(pe::LoadStatus::bad_tls));
        break;
    case StartStatus::refused:
        lua_pushfstring(L, "%s refused to start (its entry point returned FALSE)", name);
        break;
    }
    return nullptr;
}

}  // namespace platform
