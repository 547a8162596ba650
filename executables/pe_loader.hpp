// Laying out a DLL's image in memory, as the Windows loader does, from its
// file's bytes: the headers and sections copied to their RVAs, the base
// relocations applied for the address the image got, and the import
// address table filled by a resolver. What needs Windows itself (the
// memory's protection, the module's entry point, its unwind tables) is the
// caller's (platform/embedded_library_windows.cpp); what lies here works on
// plain bytes, every read and write checked against the image, so that it
// is tested and fuzzed anywhere. Part of the runtime stubs: no C++ library.
#pragma once

#include "pe_imports.hpp"
#include "pe_library.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pe {

// The largest image the loader maps: far beyond any C module, small enough
// that a damaged header cannot ask for an absurd amount of memory.
constexpr std::uint32_t max_image_size = 256u << 20;

enum class LoadStatus {
    ok,
    bad_layout,       // a section outside the image or outside the file
    bad_relocation,   // a relocation block or entry outside the image, or of a kind not handled
    bad_imports,      // an import table that does not fit the image
    unresolved,       // the resolver could not give an import's address
    bad_tls,          // a TLS directory or callback outside the image
    thread_data,      // thread-local variables, which only the system's loader can give a DLL
    bad_exceptions,   // an exception directory outside the image
};

// Checks what the mapping needs: the image size (at most max_image_size),
// every section inside the image, its raw data inside the file.
LoadStatus check_layout(std::span<const std::uint8_t> file, const Headers& headers);

// Copies the headers and every section's raw data (as much as is mapped)
// into image, which holds size_of_image bytes, zeroed. check_layout first.
void map_image(std::span<const std::uint8_t> file, const Headers& headers,
               std::span<std::uint8_t> image);

// Adds delta (the image's address minus its preferred base) to every
// address the base relocation table names.
LoadStatus relocate(std::span<std::uint8_t> image, const Headers& headers,
                    std::uint64_t delta);

// One imported function: by name, or by ordinal when name is empty.
struct Import {
    std::string_view library;
    std::string_view name;
    std::uint16_t ordinal = 0;
};

// Gives an import's address; false when it has none (the resolver says why).
using ImportResolver = bool (*)(void* context, const Import& import, std::uint64_t& address);

// Fills every import address table slot with the address the resolver gives.
LoadStatus bind_imports(std::span<std::uint8_t> image, const Headers& headers,
                        ImportResolver resolve, void* context);

// Called with each TLS callback's address (relocated); false stops the walk.
using CallbackVisitor = bool (*)(void* context, std::uint64_t address);

// Visits the TLS callbacks of an image mapped and relocated at
// image_address, each of which must lie inside the image.
LoadStatus visit_tls_callbacks(std::span<const std::uint8_t> image, const Headers& headers,
                               std::uint64_t image_address, CallbackVisitor visit, void* context);

// Checks that the TLS template of an image mapped and relocated at
// image_address holds no thread-local variables (pe_tls: thread_data),
// which only the system's loader can give a DLL: thread_data.
LoadStatus check_thread_data(std::span<const std::uint8_t> image, const Headers& headers,
                             std::uint64_t image_address);

// The exception directory (x86-64: the RUNTIME_FUNCTION entries, 12 bytes
// each) as an RVA and a count of entries; a count of 0 when there is none.
LoadStatus exception_table(std::span<const std::uint8_t> image, const Headers& headers,
                           std::uint32_t& rva, std::uint32_t& count);

}  // namespace pe
