// How a Windows DLL packed as a C module is loaded by the program: mapped
// by the program itself (memory: platform/embedded_library_windows.cpp
// with pe_loader), or written to a private folder and loaded by the
// system's loader, for the DLLs that the mapping would not serve as
// Windows serves a DLL from disk. The packer decides it from the DLL's
// file's facts (dll_facts), and lists it; the runtime decides it again
// from the same facts of the same bytes.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "dll_facts.hpp"

#include <string_view>

namespace pe {

enum class Route { memory, system_loader };

enum class RouteReason {
    none,                // memory
    in_chain,            // it imports a DLL the program carries, or one imports it
    self_lookup,         // it imports a function that finds a module by its address or handle
    thread_data,         // its TLS template holds variables (pe_tls)
    delay_load,          // it has a delay-load import directory that is not empty
    manifest,            // it has an RT_MANIFEST resource
    exception_handlers,  // i686: it registers safe exception handlers, or imports an MSVC frame handler
    damaged,             // its headers or tables cannot be read
};

struct RouteDecision {
    Route route;
    RouteReason reason;
};

// The route of a DLL from its facts, with the first reason found in the
// order of RouteReason (a file that is no DLL is damaged). chained: the
// DLL is in a chain (in_chain).
RouteDecision library_route(const DllFacts& facts, bool chained);

// Whether an import of a DLL the program carries links the importer into a
// chain: any but the engine's forwarder, which every module imports and
// which the program loads for whoever imports it.
inline bool links_chain(std::string_view imported)
{
    return !is_engine_dll(imported);
}

// Whether a DLL is in a chain of carried DLLs: it imports one the program
// carries (by an import that links_chain), or a carried DLL imports it.
inline bool in_chain(bool imports_carried, bool imported_by_carried)
{
    return imports_carried || imported_by_carried;
}

// The reason in words, as the packer's listing shows it: "in a chain of
// DLLs", "looks itself up", ...; "" for none.
const char* route_reason_text(RouteReason reason);

}  // namespace pe
