// The folder of DLLs that Windows' own loader loads for a program: a DLL
// carried in the program whose behaviour needs a module the system knows
// (it looks itself up, holds thread-local variables, imports other carried
// DLLs, ...) is loaded from a file, and that file lives here:
//
//   %LOCALAPPDATA%\zemblor\dlls\<key>\<file name>
//
// (ZEMBLOR_DLL_FOLDER names another folder in place of ...\zemblor\dlls).
// The key is the DLL's FNV-1a hash and size, so a DLL is written once and every
// later start of every program carrying the same bytes reuses it; the
// folder stays after the program ends, and removing it is always safe (the
// next start writes what it needs again).
//
// Nothing in the folder is trusted: before each load the file is opened
// with a handle that shares reading only (no one may write, rename or
// delete it while the handle is open, and the handle stays open until the
// process ends), its bytes are compared with the program's copy, and only
// then is it loaded by its full path. A file that differs is replaced; a
// link or any other reparse point is never followed.
// Part of the runtime stubs, which carry no C++ library.
#include "library_folder.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <wchar.h>

namespace platform {

namespace {

// Paths longer than any profile's folder gives are refused.
constexpr DWORD max_path = 4096;

// Looks at the file before each write and once after the last: at most
// 10 + 20 + ... + 640 ms, 1.3 s, of waiting for another program writing it
// too (a busy machine may pause that program for a while).
constexpr int attempts = 8;

bool append(wchar_t* path, std::size_t& length, const wchar_t* part)
{
    std::size_t n = wcslen(part);
    if (length + n + 1 > max_path)
        return false;
    std::memcpy(path + length, part, (n + 1) * sizeof(wchar_t));
    length += n;
    return true;
}

// The folder of the folders of the DLLs, made when missing. A relative
// ZEMBLOR_DLL_FOLDER is taken from the current folder: the system's loader
// is given full paths only.
bool base_folder(wchar_t* path, std::size_t& length)
{
    length = 0;
    wchar_t given[max_path];
    DWORD n = GetEnvironmentVariableW(L"ZEMBLOR_DLL_FOLDER", given, max_path);
    if (n > 0 && n < max_path) {
        n = GetFullPathNameW(given, max_path, path, nullptr);
        if (n == 0 || n >= max_path)
            return false;
        length = n;
        while (length > 0 && path[length - 1] == L'\\')
            path[--length] = 0;
        return length > 0;
    }
    n = GetEnvironmentVariableW(L"LOCALAPPDATA", path, max_path);
    if (n == 0 || n >= max_path) {
        n = GetTempPathW(max_path, path);
        if (n == 0 || n >= max_path)
            return false;
    }
    length = n;
    if (path[length - 1] == L'\\')
        path[--length] = 0;
    if (!append(path, length, L"\\zemblor"))
        return false;
    CreateDirectoryW(path, nullptr);
    return append(path, length, L"\\dlls");
}

bool make_folder(const wchar_t* path)
{
    if (CreateDirectoryW(path, nullptr))
        return true;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void append_hex(wchar_t* out, std::uint32_t value)
{
    for (int i = 7; i >= 0; i--) {
        unsigned digit = (value >> (i * 4)) & 0xF;
        *out++ = static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10);
    }
    *out = 0;
}

// <key>: the 64-bit FNV-1a hash and the size of the DLL's bytes. It only
// names the file: what is loaded is compared with the bytes themselves.
void key_of(std::span<const std::uint8_t> bytes, wchar_t* key)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    key[0] = L'\\';
    append_hex(key + 1, static_cast<std::uint32_t>(hash >> 32));
    append_hex(key + 9, static_cast<std::uint32_t>(hash));
    key[17] = L'-';
    append_hex(key + 18, static_cast<std::uint32_t>(bytes.size()));
}

// A handle to the file that no one may write, rename or delete while it is
// open; INVALID_HANDLE_VALUE when the file is missing, is a link or cannot
// be opened so.
HANDLE open_locked(const wchar_t* path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Whether the open file holds exactly these bytes.
bool holds(HANDLE h, std::span<const std::uint8_t> bytes)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size())
        return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
        return false;
    std::uint8_t block[16384];
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD want = static_cast<DWORD>(bytes.size() - done < sizeof block ? bytes.size() - done : sizeof block);
        DWORD got = 0;
        if (!ReadFile(h, block, want, &got, nullptr) || got != want)
            return false;
        if (std::memcmp(block, bytes.data() + done, got) != 0)
            return false;
        done += got;
    }
    return true;
}

bool set_deletion(HANDLE h, bool deleted)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file to path, over any file there.
bool rename_to(HANDLE h, const wchar_t* path)
{
    std::size_t n = wcslen(path);
    std::size_t size = sizeof(FILE_RENAME_INFO) + n * sizeof(wchar_t);
    auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, size));
    if (info == nullptr)
        return false;
    info->ReplaceIfExists = TRUE;
    info->FileNameLength = static_cast<DWORD>(n * sizeof(wchar_t));
    std::memcpy(info->FileName, path, n * sizeof(wchar_t));
    bool renamed = SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
    std::free(info);
    return renamed;
}

// Writes the bytes to a new file beside path, deleted by Windows however
// the process ends until it is complete, then renamed to path.
bool write_file(const wchar_t* path, std::span<const std::uint8_t> bytes)
{
    wchar_t temporary[max_path];
    std::size_t length = 0;
    temporary[0] = 0;
    wchar_t suffix[24];
    suffix[0] = L'.';
    append_hex(suffix + 1, GetCurrentProcessId());
    suffix[9] = L'-';
    append_hex(suffix + 10, GetTickCount());
    if (!append(temporary, length, path) || !append(temporary, length, suffix) ||
        !append(temporary, length, L".new"))
        return false;
    HANDLE h = CreateFileW(temporary, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool written = set_deletion(h, true);
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        DWORD want = static_cast<DWORD>(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
        DWORD wrote = 0;
        written = WriteFile(h, bytes.data() + done, want, &wrote, nullptr) && wrote == want;
        done += wrote;
    }
    written = written && FlushFileBuffers(h) && set_deletion(h, false);
    if (written && !rename_to(h, path)) {
        set_deletion(h, true);
        written = false;
    }
    CloseHandle(h);
    return written;
}

}  // namespace

HANDLE keep_library_file(lua_State* L, std::span<const std::uint8_t> bytes, const char* file_name,
                         wchar_t* path, std::size_t capacity)
{
    wchar_t full[max_path];
    std::size_t length = 0;
    if (!base_folder(full, length) || !make_folder(full)) {
        lua_pushfstring(L, "the folder for %s cannot be made (error %d)", file_name,
                        static_cast<int>(GetLastError()));
        return INVALID_HANDLE_VALUE;
    }
    wchar_t key[32];
    key_of(bytes, key);
    wchar_t name[MAX_PATH + 1];
    name[0] = L'\\';
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, file_name, -1, name + 1, MAX_PATH);
    if (n <= 1 || wcschr(name + 1, L'\\') != nullptr || wcschr(name + 1, L'/') != nullptr) {
        lua_pushfstring(L, "%s is no file name for a DLL", file_name);
        return INVALID_HANDLE_VALUE;
    }
    if (!append(full, length, key) || !make_folder(full) || !append(full, length, name) ||
        length + 1 > capacity) {
        lua_pushfstring(L, "the folder for %s cannot be made (error %d)", file_name,
                        static_cast<int>(GetLastError()));
        return INVALID_HANDLE_VALUE;
    }
    // The file found may differ (damaged, or changed by someone): it is
    // written again. Another program may be putting the same file in place
    // at the same moment: then, for an instant, neither can open it nor
    // replace it, and once it is there it serves this program too; so a
    // write that fails is followed by another look, a little later.
    for (int attempt = 0; attempt < attempts; attempt++) {
        HANDLE h = open_locked(full);
        if (h != INVALID_HANDLE_VALUE) {
            if (holds(h, bytes)) {
                std::memcpy(path, full, (length + 1) * sizeof(wchar_t));
                return h;
            }
            CloseHandle(h);
        }
        if (attempt + 1 < attempts && !write_file(full, bytes))
            Sleep(10u << attempt);
    }
    lua_pushfstring(L, "%s cannot be written to its folder for the system's loader (error %d)", file_name,
                    static_cast<int>(GetLastError()));
    return INVALID_HANDLE_VALUE;
}

}  // namespace platform
