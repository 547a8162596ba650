// The two routes of a DLL the program carries (embedded_library_windows.cpp
// chooses between them): mapped by the program itself
// (library_mapping_windows.cpp, whose libraries hear of threads through
// library_notifications_windows.cpp), or loaded by Windows' own loader
// (library_system_route_windows.cpp). Windows only; part of the runtime
// stubs, which carry no C++ library.
#pragma once

#include "../executables/pe_headers.hpp"
#include "platform.hpp"

#include <windows.h>

#include <cstdint>
#include <span>

struct lua_State;

namespace platform {

// A carried library: mapped here (image) or loaded by Windows (system).
struct Library {
    std::uint8_t* image;
    pe::Headers headers;
    HMODULE system;
    Library* started_before;  // the list of the mapped ones started, last first
};

// A DLL the program does not carry, from the system folder only; null once
// the reason has been pushed. name names the DLL that needs it.
HMODULE load_system_dll(lua_State* L, const char* name, const char* library);

// Maps the DLL here and starts it; null once the reason has been pushed.
Library* map_library(lua_State* L, std::span<const std::uint8_t> bytes, const pe::Headers& h, const char* name);

// Starts a mapped library as the system's loader starts a DLL: its TLS
// callbacks, then its entry point, for the process; then it hears of every
// thread and of the process's end. Its own code has run unless bad_tls.
enum class StartStatus { started, bad_tls, refused };
StartStatus start_library(Library* library);

// Has Windows' loader load the DLL from the program's folder of DLLs, the
// DLLs it imports first; null once the reason has been pushed.
Library* load_by_system(lua_State* L, std::span<const std::uint8_t> bytes, const pe::Headers& h,
                        const CarriedLibrary& carried);

}  // namespace platform
