// A C module file, or the inflated bytes of a C module chunk, read as the
// packer and the runtimes read it: what the file is (ELF or PE, machine,
// openers), the ELF names the Linux runtime looks at, and a DLL laid out
// in memory as the Windows runtime lays it out (mapped, relocated, its
// imports bound, its TLS and exception tables read) without running it;
// and a DLL's imports and the route it loads by, read from the file as
// the packer reads them. Whatever the bytes, every read and write stays
// inside them or the image.
#include "executables/dll_facts.hpp"
#include "executables/elf_library.hpp"
#include "executables/library_facts.hpp"
#include "executables/library_route.hpp"
#include "executables/pe_imports.hpp"
#include "executables/pe_loader.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t largest_image = 16u << 20;

bool count_name(void* context, std::uint64_t, std::string_view name)
{
    *static_cast<std::size_t*>(context) += name.size();
    return true;
}

bool resolve(void*, const pe::Import& import, std::uint64_t& address)
{
    address = 0x1000 + import.name.size() + import.library.size() + import.ordinal;
    return import.name != "refused";
}

bool visit_callback(void*, std::uint64_t)
{
    return true;
}

bool first_export(void* context, std::string_view name, std::uint32_t, bool)
{
    *static_cast<std::string*>(context) = std::string(name);
    return false;
}

bool check_library(void* context, std::string_view library, bool)
{
    if (library.empty())
        __builtin_trap();
    ++*static_cast<std::size_t*>(context);
    return true;
}

bool check_function(void* context, const pe::ImportedFunction& function)
{
    if (function.library.empty())
        __builtin_trap();
    ++*static_cast<std::size_t*>(context);
    return true;
}

// The imports as the packer's facts and the route read them: the facts'
// needed libraries are the walk's, and a route without a reason is memory.
void read_imports(std::span<const std::uint8_t> file, const executable::LibraryFacts& facts)
{
    pe::Headers h;
    if (pe::read_headers(file, h) != pe::HeaderStatus::ok)
        return;
    std::size_t libraries = 0, functions = 0;
    const bool whole = pe::visit_imported_libraries(file, h, check_library, &libraries);
    pe::visit_imported_functions(file, h, check_function, &functions);
    if (facts.format == executable::LibraryFormat::pe && facts.status == executable::LibraryStatus::library &&
        (!whole || libraries != facts.needed.size()))
        __builtin_trap();
    // The one read gives what the walks give.
    std::size_t read = 0;
    const pe::DllFacts dll = pe::read_dll_facts(file, check_library, &read);
    if (dll.headers.machine != h.machine || (dll.dll && (dll.imports.libraries_whole != whole || read != libraries)))
        __builtin_trap();
    if (facts.format == executable::LibraryFormat::pe && facts.dll.imports.libraries_whole != dll.imports.libraries_whole)
        __builtin_trap();
    for (bool chained : {false, true}) {
        const pe::RouteDecision decision = pe::library_route(dll, chained);
        if ((decision.route == pe::Route::memory) != (decision.reason == pe::RouteReason::none) ||
            pe::route_reason_text(decision.reason) == nullptr)
            __builtin_trap();
    }
}

void lay_out(std::span<const std::uint8_t> file)
{
    pe::Headers h;
    if (pe::read_headers(file, h) != pe::HeaderStatus::ok || h.size_of_image > largest_image ||
        pe::check_layout(file, h) != pe::LoadStatus::ok)
        return;
    std::vector<std::uint8_t> image(h.size_of_image);
    pe::map_image(file, h, image);
    // A DLL whose file shows no thread-local variables takes the mapping
    // route: the loader, on the image at its preferred base, finds none
    // either.
    if (pe::read_dll_facts(file).thread_data == pe::ThreadData::none &&
        pe::check_thread_data(image, h, h.image_base) != pe::LoadStatus::ok)
        __builtin_trap();
    const std::uint64_t address = h.image_base + 0x10000;
    if (pe::relocate(image, h, 0x10000) != pe::LoadStatus::ok ||
        pe::bind_imports(image, h, resolve, nullptr) != pe::LoadStatus::ok)
        return;
    pe::check_thread_data(image, h, address);
    pe::visit_tls_callbacks(image, h, address, visit_callback, nullptr);
    std::uint32_t rva = 0, count = 0;
    if (pe::exception_table(image, h, rva, count) == pe::LoadStatus::ok && count != 0 &&
        (std::uint64_t(rva) + std::uint64_t(count) * 12 > image.size()))
        __builtin_trap();
    const pe::ImageView view{image, &h, true};
    std::string name;
    pe::visit_exports(view, first_export, &name);
    if (pe::find_export(view, name, rva) && rva >= image.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    executable::LibraryFacts facts = executable::read_library_facts(bytes);
    for (std::size_t i = 0; i < facts.openers.size(); i++) {
        if (!facts.openers[i].starts_with("luaopen_") || (i > 0 && facts.openers[i - 1] >= facts.openers[i]))
            __builtin_trap();
    }
    // The packer and the runtime tell a library from a chunk alike.
    if ((facts.format != executable::LibraryFormat::none) != executable::is_library(bytes))
        __builtin_trap();
    elf::Header header;
    if (elf::read_header(bytes, header)) {
        std::size_t total = 0;
        bool interpreter = false;
        elf::visit_dynamic_names(bytes, header, count_name, &total);
        elf::has_interpreter(bytes, header, interpreter);
    }
    read_imports(bytes, facts);
    lay_out(bytes);
    return 0;
}
