// The way to the folder of DLLs, folder by folder, each checked on its open
// handle and held open (platform/library_folder_walk_windows.cpp). Windows
// only.
#pragma once

#include <windows.h>

#include <cstddef>

struct lua_State;

namespace platform {

// Paths longer than any profile's folder gives are refused.
constexpr DWORD library_path_max = 4096;

// Appends part to the path of length characters; false when it does not fit.
bool append_path(wchar_t* path, std::size_t& length, const wchar_t* part);

// What opening a folder or file on the way found.
enum class Step {
    held,     // open, checked
    missing,  // not there
    link,     // a link, junction or other reparse point, or reached through one
    failed,   // another failure: the system's error code is set
};

// Opens the folder at path (made first when make, and then with the
// protected access list of library_folder_access.hpp when protect), as a
// handle that keeps anyone from renaming or deleting it while it is open.
// The folder must not be a reparse point (the handle's attributes), nor be
// reached through one: its final path must be its parent's (parent, which
// holds it, a handle from open_folder) followed by its own name. Without a
// parent only its attributes are checked, and a link is followed.
Step open_folder(const wchar_t* path, HANDLE parent, bool make, bool protect, HANDLE& folder);

// Opens the file at path, in the folder held by parent, with a handle that
// shares reading only: no one may write, rename or delete it while it is
// open. The same checks as a folder's.
Step open_file_locked(const wchar_t* path, HANDLE parent, HANDLE& file);

// Pushes "<text>: <the system's message> (error <code>)" for the system's
// last error, where text is format (a lua_pushfstring format) with path in
// UTF-8 and then dll, the file name of the DLL it was for, in place of its
// two %s.
void push_system_failure(lua_State* L, const char* format, const wchar_t* path, const char* dll);

// Pushes the refusal of a link, junction or other reparse point at path,
// on the way to the DLL (or, for a file, the DLL's file itself).
void push_link_refusal(lua_State* L, const wchar_t* path, const char* dll, bool file);

}  // namespace platform
