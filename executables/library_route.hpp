// How a Windows DLL packed as a C module is loaded by the program: mapped
// by the program itself (memory: platform/embedded_library_windows.cpp
// with pe_loader), or written to a private folder and loaded by the
// system's loader, for the DLLs that the mapping would not serve as
// Windows serves a DLL from disk. The packer decides it from the DLL's
// file, and lists it; the runtime decides it again from the same bytes.
// Part of the runtime stubs: no C++ library.
#pragma once

#include <cstdint>
#include <span>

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

// The route of a DLL from its file's bytes, with the first reason found in
// the order of RouteReason. chained: the DLL imports a DLL the program
// carries, or a carried DLL imports it.
RouteDecision library_route(std::span<const std::uint8_t> file, bool chained);

// The reason in words, as the packer's listing shows it: "in a chain of
// DLLs", "looks itself up", ...; "" for none.
const char* route_reason_text(RouteReason reason);

}  // namespace pe
