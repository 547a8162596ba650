// The way to the folder of DLLs, folder by folder. Each folder is opened
// before anything is made in it and stays open, shared for reading and
// writing but not for deleting: while the handle is open no one can rename
// or delete it, so the path the system's loader is later given still leads
// through the very folders checked. A folder is checked on its handle, not
// by its name: opened without following a reparse point, its attributes
// must show none; and its final path (what the system reached) must be its
// parent's followed by its name, which also catches a system that follows
// a link however it is asked (Wine does).
// Part of the runtime stubs, which carry no C++ library.
#include "library_folder_walk.hpp"

#include "library_folder_access.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstring>
#include <wchar.h>

namespace platform {

namespace {

// The final path of an open file or folder (\\?\C:\...): its length, 0
// when it cannot be had.
DWORD final_path(HANDLE h, wchar_t* out)
{
    DWORD n = GetFinalPathNameByHandleW(h, out, library_path_max, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n < library_path_max ? n : 0;
}

const wchar_t* last_name(const wchar_t* path)
{
    const wchar_t* separator = wcsrchr(path, L'\\');
    return separator != nullptr ? separator + 1 : path;
}

// Whether the open h was reached as parent's final path followed by name.
bool reached_directly(HANDLE h, HANDLE parent, const wchar_t* name)
{
    wchar_t expected[library_path_max];
    wchar_t found[library_path_max];
    std::size_t length = final_path(parent, expected);
    if (length == 0 || (expected[length - 1] != L'\\' && !append_path(expected, length, L"\\")) ||
        !append_path(expected, length, name))
        return false;
    DWORD n = final_path(h, found);
    return n == length && CompareStringOrdinal(expected, static_cast<int>(length), found, static_cast<int>(n),
                                               TRUE) == CSTR_EQUAL;
}

// Checks what path opened as h; closes h unless it is held.
Step check_opened(HANDLE h, HANDLE parent, const wchar_t* path, bool folder, DWORD not_kind_error)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    Step step = Step::held;
    DWORD error = 0;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        step = Step::failed;
        error = GetLastError();
    } else if ((parent != nullptr && !reached_directly(h, parent, last_name(path))) ||
               (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        step = Step::link;
    } else if (((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
        step = Step::failed;
        error = not_kind_error;
    }
    if (step != Step::held)
        CloseHandle(h);
    SetLastError(error);
    return step;
}

Step not_opened()
{
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Step::missing : Step::failed;
}

std::size_t utf8_of(const wchar_t* wide, int wide_length, char* out, std::size_t capacity)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, out, static_cast<int>(capacity) - 1, nullptr,
                                nullptr);
    if (n < 0)
        n = 0;
    out[n] = 0;
    return static_cast<std::size_t>(n);
}

// The system's text for an error code, in UTF-8, without its line end.
void system_message(DWORD code, char* out, std::size_t capacity)
{
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
        n--;
    if (n == 0) {
        std::strcpy(out, "no text for it");
        return;
    }
    utf8_of(text, static_cast<int>(n), out, capacity);
}

}  // namespace

bool append_path(wchar_t* path, std::size_t& length, const wchar_t* part)
{
    std::size_t n = wcslen(part);
    if (length + n + 1 > library_path_max)
        return false;
    std::memcpy(path + length, part, (n + 1) * sizeof(wchar_t));
    length += n;
    return true;
}

Step open_folder(const wchar_t* path, HANDLE parent, bool make, bool protect, HANDLE& folder)
{
    folder = INVALID_HANDLE_VALUE;
    if (make) {
        bool made = protect ? make_protected_folder(path) : CreateDirectoryW(path, nullptr) != 0;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
            return Step::failed;
    }
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (parent != nullptr ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return not_opened();
    // A file where the folder should be: as CreateDirectoryW says of it.
    Step step = check_opened(h, parent, path, true, make ? ERROR_ALREADY_EXISTS : ERROR_DIRECTORY);
    if (step == Step::held)
        folder = h;
    return step;
}

Step open_file_locked(const wchar_t* path, HANDLE parent, HANDLE& file)
{
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return not_opened();
    // A folder where the file should be: as opening it for reading says.
    Step step = check_opened(file, parent, path, false, ERROR_ACCESS_DENIED);
    if (step != Step::held)
        file = INVALID_HANDLE_VALUE;
    return step;
}

void push_system_failure(lua_State* L, const char* format, const wchar_t* path, const char* dll)
{
    DWORD code = GetLastError();
    char where[3 * library_path_max];
    utf8_of(path, -1, where, sizeof where);
    char message[1024];
    system_message(code, message, sizeof message);
    lua_pushfstring(L, format, where, dll);
    lua_pushfstring(L, "%s: %s (error %d)", lua_tostring(L, -1), message, static_cast<int>(code));
    lua_remove(L, -2);
}

void push_link_refusal(lua_State* L, const wchar_t* path, const char* dll, bool file)
{
    char where[3 * library_path_max];
    utf8_of(path, -1, where, sizeof where);
    if (file)
        lua_pushfstring(L, "the file for %s is a link or junction, %s, which the program neither follows nor replaces",
                        dll, where);
    else
        lua_pushfstring(L, "the folder for %s is reached through a link or junction, %s, which the program does not "
                           "follow",
                        dll, where);
}

}  // namespace platform
