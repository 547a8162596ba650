#include "library_route.hpp"

#include "little_endian.hpp"
#include "pe_imports.hpp"
#include "pe_tls.hpp"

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

struct ImportedNames {
    bool self_lookup = false;
    bool frame_handler = false;
    bool delayed = false;
};

bool note_function(void* context, const ImportedFunction& function)
{
    auto* names = static_cast<ImportedNames*>(context);
    names->self_lookup = names->self_lookup || listed(self_lookups, function.name);
    names->frame_handler = names->frame_handler || listed(frame_handlers, function.name);
    return true;
}

bool note_library(void* context, std::string_view, bool delayed)
{
    static_cast<ImportedNames*>(context)->delayed |= delayed;
    return !delayed;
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

RouteDecision system_loader(RouteReason reason)
{
    return {Route::system_loader, reason};
}

}  // namespace

RouteDecision library_route(std::span<const std::uint8_t> file, bool chained)
{
    Headers headers;
    if (read_headers(file, headers) != HeaderStatus::ok)
        return system_loader(RouteReason::damaged);
    if (chained)
        return system_loader(RouteReason::in_chain);
    const ImageView view{file, &headers, false};
    ImportedNames names;
    if (!visit_imported_functions(file, headers, note_function, &names) ||
        !visit_imported_libraries(file, headers, note_library, &names))
        return system_loader(RouteReason::damaged);
    if (names.self_lookup)
        return system_loader(RouteReason::self_lookup);
    switch (thread_data(view, headers.image_base)) {
    case ThreadData::none:
        break;
    case ThreadData::variables:
        return system_loader(RouteReason::thread_data);
    case ThreadData::damaged:
        return system_loader(RouteReason::damaged);
    }
    if (names.delayed)
        return system_loader(RouteReason::delay_load);
    bool manifest = false;
    if (find_resource_type(view, type_manifest, manifest) != ReadStatus::ok)
        return system_loader(RouteReason::damaged);
    if (manifest)
        return system_loader(RouteReason::manifest);
    if (!headers.pe32_plus) {
        bool safe_handlers = false;
        if (!read_safe_handlers(view, safe_handlers))
            return system_loader(RouteReason::damaged);
        if (safe_handlers || names.frame_handler)
            return system_loader(RouteReason::exception_handlers);
    }
    return {Route::memory, RouteReason::none};
}

const char* route_reason_text(RouteReason reason)
{
    switch (reason) {
    case RouteReason::none:
        return "";
    case RouteReason::in_chain:
        return "in a chain of DLLs";
    case RouteReason::self_lookup:
        return "looks itself up";
    case RouteReason::thread_data:
        return "has thread-local variables";
    case RouteReason::delay_load:
        return "delay-loads DLLs";
    case RouteReason::manifest:
        return "has a manifest";
    case RouteReason::exception_handlers:
        return "registers exception handlers";
    case RouteReason::damaged:
        return "is damaged";
    }
    return "";
}

}  // namespace pe
