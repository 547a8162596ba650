/*
 * Decides whether a packed DLL is mapped by the program itself or handed to the system's loader.
 * It tests the DLL's facts in a fixed order and returns the first reason that sends it to the
 * loader, so only a DLL that passes every test gets the memory route. It also turns each reason
 * into the words the packer's listing shows.
 */
#include "library_route.hpp"


namespace pe {

namespace {

RouteDecision system_loader(RouteReason reason)
{
    return {Route::system_loader, reason};
}

}  // namespace

RouteDecision library_route(const DllFacts& facts, bool chained)
{
    // A file that is no DLL counts as damaged, ahead of every other reason, even when it is
    // chained.
    if (!facts.dll)
        return system_loader(RouteReason::damaged);
    if (chained)
        return system_loader(RouteReason::in_chain);
    // Imports that could not be read whole count as damaged before any reason drawn from what they
    // import is tested.
    if (!facts.imports.libraries_whole || !facts.imports.functions_whole)
        return system_loader(RouteReason::damaged);
    if (facts.self_lookup)
        return system_loader(RouteReason::self_lookup);
    switch (facts.thread_data) {
    case ThreadData::none:
        break;
    case ThreadData::variables:
        return system_loader(RouteReason::thread_data);
    case ThreadData::damaged:
        return system_loader(RouteReason::damaged);
    }
    if (facts.delay_load)
        return system_loader(RouteReason::delay_load);
    if (!facts.manifest_whole)
        return system_loader(RouteReason::damaged);
    if (facts.manifest)
        return system_loader(RouteReason::manifest);
    // The handler tests apply only to PE32 (i686) files; a PE32+ DLL skips them and goes on to the
    // memory route.
    if (!facts.headers.pe32_plus) {
        if (!facts.handlers_whole)
            return system_loader(RouteReason::damaged);
        if (facts.safe_handlers || facts.frame_handler)
            return system_loader(RouteReason::exception_handlers);
    }
    return {Route::memory, RouteReason::none};
}

const char* route_reason_text(RouteReason reason)
{
    // none gives the empty string; the return after the switch covers a value outside the enum.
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
