#include "dll_facts.hpp"

#include "little_endian.hpp"

#include <string_view>

namespace pe {

namespace {

// i686: the load configuration's size, and its count of safe exception
// handlers, which lies behind it.
constexpr std::uint32_t handler_count_at = 0x44;

// Functions that find a module by an address in it or by its handle, or
// read its resources through its handle: a DLL the program maps itself is
// no module Windows knows.
constexpr std::string_view self_lookups[] = {
    "GetModuleHandleExA", "GetModuleHandleExW", "GetModuleFileNameA", "GetModuleFileNameW",
    "RtlPcToFileHeader",  "FindResourceA",      "FindResourceW",      "FindResourceExA",
    "FindResourceExW",    "LoadStringA",        "LoadStringW",
};

// The frame handlers of MSVC's i686 C runtime, which check the handler
// against the module's safe exception handlers.
constexpr std::string_view frame_handlers[] = {
    "_except_handler3", "_except_handler4_common", "__CxxFrameHandler", "__CxxFrameHandler3",
};

bool listed(std::span<const std::string_view> names, std::string_view name)
{
    for (std::string_view n : names) {
        if (n == name)
            return true;
    }
    return false;
}

// The walk's context: the facts it fills, and the caller's visitor.
struct ImportNotes {
    DllFacts* facts;
    ImportedLibraryVisitor on_library;
    void* context;
};

bool note_function(void* context, const ImportedFunction& function)
{
    DllFacts& facts = *static_cast<ImportNotes*>(context)->facts;
    facts.self_lookup = facts.self_lookup || listed(self_lookups, function.name);
    facts.frame_handler = facts.frame_handler || listed(frame_handlers, function.name);
    return true;
}

bool note_library(void* context, std::string_view library, bool delayed)
{
    auto* notes = static_cast<ImportNotes*>(context);
    notes->facts->delay_load = notes->facts->delay_load || delayed;
    if (notes->on_library && !notes->on_library(notes->context, library, delayed))
        notes->on_library = nullptr;
    return true;
}

// i686: whether the load configuration lists safe exception handlers that
// Windows would check a handler against; false when it cannot be read.
bool read_safe_handlers(const ImageView& view, bool& listed_handlers)
{
    listed_handlers = false;
    const DataDirectory table = directory(*view.headers, load_config_directory);
    if (table.rva == 0 || table.size == 0)
        return true;
    std::span<const std::uint8_t> bytes;
    if (!view_range(view, table.rva, 4, bytes))
        return false;
    if (le::load_u32(bytes, 0) < handler_count_at + 4)
        return true;
    if (!view_range(view, table.rva, handler_count_at + 4, bytes))
        return false;
    listed_handlers = le::load_u32(bytes, handler_count_at) != 0 && !(view.headers->dll_characteristics & dll_no_seh);
    return true;
}

}  // namespace

DllFacts read_dll_facts(std::span<const std::uint8_t> file, ImportedLibraryVisitor on_library, void* context)
{
    DllFacts facts;
    facts.header_status = read_headers(file, facts.headers);
    facts.dll = facts.header_status == HeaderStatus::ok && (facts.headers.characteristics & file_is_dll);
    if (!facts.dll)
        return facts;
    ImportNotes notes{&facts, on_library, context};
    facts.imports = visit_imports(file, facts.headers, note_library, note_function, &notes);
    const ImageView view{file, &facts.headers, false};
    facts.thread_data = thread_data(view, facts.headers.image_base);
    facts.manifest_whole = find_resource_type(view, type_manifest, facts.manifest) == ReadStatus::ok;
    if (!facts.headers.pe32_plus)
        facts.handlers_whole = read_safe_handlers(view, facts.safe_handlers);
    return facts;
}

}  // namespace pe
