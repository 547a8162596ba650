// The folder of DLLs that Windows' own loader loads for a program
// (platform/library_folder_windows.cpp). Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

struct lua_State;

namespace platform {

// Makes sure the file <folder>\<key>\file_name holds exactly bytes, and
// returns a handle to it that lets no one write, rename or delete it,
// open until the process ends; its full path goes into path (capacity
// wide characters). INVALID_HANDLE_VALUE once the reason has been pushed
// on L.
HANDLE keep_library_file(lua_State* L, std::span<const std::uint8_t> bytes, const char* file_name,
                         wchar_t* path, std::size_t capacity);

}  // namespace platform
