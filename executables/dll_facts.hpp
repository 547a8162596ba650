// What the packer and the Windows runtime need to know of a DLL, read from
// its file in one go: its headers (machine, kind, layout), and what
// decides the route it loads by (library_route): what it imports and
// whether that can be read, its thread-local data, its manifest, its
// exception handlers. The import directory is walked once for all of it;
// a caller that needs the imported libraries themselves (the packer's
// list, the runtime's look for the DLLs it carries) gets them in that
// same walk. Every read is checked against the bytes given. Part of the
// runtime stubs: no C++ library.
#pragma once

#include "pe_imports.hpp"
#include "pe_tls.hpp"

#include <cstdint>
#include <span>

namespace pe {

struct DllFacts {
    HeaderStatus header_status = HeaderStatus::not_pe;
    Headers headers{};
    bool dll = false;  // the file header marks it a DLL; nothing below is read otherwise
    ImportWalk imports{true, true};
    bool self_lookup = false;    // imports a function that finds a module by its address or handle
    bool frame_handler = false;  // imports a frame handler of MSVC's i686 C runtime
    bool delay_load = false;     // its delay-load import directory is not empty
    ThreadData thread_data = ThreadData::none;
    bool manifest_whole = true;  // the resource tree's root could be read
    bool manifest = false;       // it has an RT_MANIFEST resource
    bool handlers_whole = true;  // i686: the load configuration could be read
    bool safe_handlers = false;  // i686: it lists safe exception handlers Windows checks
};

// Reads the facts of a DLL's file. on_library, when given, is called with
// context for each library the file imports or delay-loads, as
// visit_imported_libraries calls it; false from it ends its calls, not the
// walk.
DllFacts read_dll_facts(std::span<const std::uint8_t> file, ImportedLibraryVisitor on_library = nullptr,
                        void* context = nullptr);

}  // namespace pe
