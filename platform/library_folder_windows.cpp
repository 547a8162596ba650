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
// A program that runs elevated hands the system's loader only paths that
// no one but administrators and the system can change, all the way down
// to the drive: its folder is
//
//   <system drive>\ProgramData\zemblor\dlls\<key>\<file name>
//
// whose zemblor folder it makes with an access list of Administrators and
// SYSTEM alone (library_folder_access.hpp), and uses only while it is
// owned by one of them. ZEMBLOR_DLL_FOLDER, which any program of the user
// can set, is ignored there.
//
// Nothing in the folder is trusted. Every folder from the drive's root
// (elevated) or from the profile's folder or ZEMBLOR_DLL_FOLDER (not
// elevated) down is opened before anything is made in it, refused when it
// is a link, junction or other reparse point or is reached through one,
// and held open until the process ends (library_folder_walk.hpp). Before
// each load the file is opened with a handle that shares reading only (no
// one may write, rename or delete it while the handle is open, and the
// handle stays open until the process ends), its bytes are compared with
// the program's copy, and only then is it loaded by its full path. A file
// that differs is replaced; a link is neither followed nor replaced.
// Part of the runtime stubs, which carry no C++ library.
#include "library_folder.hpp"

#include "../payload/hex_digits.hpp"
#include "library_folder_access.hpp"
#include "library_folder_walk.hpp"

#include <lua.hpp>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <wchar.h>

namespace platform {

namespace {

// Looks at the file before each write and once after the last: at most
// 10 + 20 + ... + 640 ms, 1.3 s, of waiting for another program writing it
// too (a busy machine may pause that program for a while).
constexpr int attempts = 8;

// Eight lower-case hexadecimal digits and a NUL.
void append_hex(wchar_t* out, std::uint32_t value)
{
    *payload::append_hex(out, value, 8, payload::HexCase::lower) = 0;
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
    wchar_t temporary[library_path_max];
    std::size_t length = 0;
    temporary[0] = 0;
    wchar_t suffix[24];
    suffix[0] = L'.';
    append_hex(suffix + 1, GetCurrentProcessId());
    suffix[9] = L'-';
    append_hex(suffix + 10, GetTickCount());
    if (!append_path(temporary, length, path) || !append_path(temporary, length, suffix) ||
        !append_path(temporary, length, L".new"))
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

// The folder of the folders of the DLLs, found (and made) once for the
// process; its folders on the way stay held.
struct Base {
    wchar_t path[library_path_max];
    std::size_t length;
    HANDLE folder;  // the last folder of the way, the one path names
};

Base base;

// The folders on the way opened so far, closed again should the way fail.
struct Way {
    HANDLE held[8];
    int count = 0;

    void close()
    {
        while (count > 0)
            CloseHandle(held[--count]);
    }
};

// Opens (making it when make) the folder base.path names, in the last one
// held on the way; false once the reason has been pushed.
bool step_into(lua_State* L, Way& way, const char* dll, bool make, bool protect)
{
    HANDLE parent = way.count > 0 ? way.held[way.count - 1] : nullptr;
    HANDLE folder = INVALID_HANDLE_VALUE;
    switch (open_folder(base.path, parent, make, protect, folder)) {
    case Step::held:
        way.held[way.count++] = folder;
        return true;
    case Step::link:
        push_link_refusal(L, base.path, dll, false);
        return false;
    default:
        push_system_failure(L, make ? "the folder %s for %s cannot be made" : "the folder %s for %s cannot be opened",
                            base.path, dll);
        return false;
    }
}

// Appends a part to base.path and steps into it.
bool step_into(lua_State* L, Way& way, const char* dll, const wchar_t* part, bool make, bool protect = false)
{
    if (!append_path(base.path, base.length, part)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        push_system_failure(L, "the folder %s for %s cannot be made", base.path, dll);
        return false;
    }
    return step_into(L, way, dll, make, protect);
}

// An elevated program's way: <system drive>\ProgramData\zemblor\dlls, every
// folder checked from the drive's root.
bool elevated_way(lua_State* L, Way& way, const char* dll)
{
    UINT n = GetSystemWindowsDirectoryW(base.path, library_path_max);
    if (n < 3 || n >= library_path_max || base.path[1] != L':') {
        SetLastError(n == 0 ? GetLastError() : ERROR_BAD_PATHNAME);
        if (n == 0 || n >= library_path_max)
            base.path[0] = 0;
        push_system_failure(L, "the system's folder %s for %s cannot be found", base.path, dll);
        return false;
    }
    base.path[3] = 0;
    base.length = 3;
    if (!step_into(L, way, dll, false, false) || !step_into(L, way, dll, L"ProgramData", false) ||
        !step_into(L, way, dll, L"\\zemblor", true, true))
        return false;
    if (!owned_by_administrators(way.held[way.count - 1])) {
        char where[3 * library_path_max];
        WideCharToMultiByte(CP_UTF8, 0, base.path, -1, where, sizeof where, nullptr, nullptr);
        lua_pushfstring(L,
                        "the folder %s for %s is owned by neither Administrators nor SYSTEM: an elevated program "
                        "loads no DLL from it",
                        where, dll);
        return false;
    }
    return step_into(L, way, dll, L"\\dlls", true);
}

// A program's way that is not elevated: ZEMBLOR_DLL_FOLDER (a relative one
// from the current folder: the system's loader is given full paths only),
// or the profile's %LOCALAPPDATA% (else TEMP) and zemblor\dlls in it. The
// folder given, or the profile's, may be reached through links: the
// user's own; the folders below it may not.
bool user_way(lua_State* L, Way& way, const char* dll)
{
    wchar_t given[library_path_max];
    DWORD n = GetEnvironmentVariableW(L"ZEMBLOR_DLL_FOLDER", given, library_path_max);
    if (n > 0 && n < library_path_max) {
        n = GetFullPathNameW(given, library_path_max, base.path, nullptr);
        if (n == 0 || n >= library_path_max) {
            SetLastError(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
            push_system_failure(L, "the folder %s for %s cannot be made", given, dll);
            return false;
        }
        base.length = n;
        while (base.length > 1 && base.path[base.length - 1] == L'\\' && base.path[base.length - 2] != L':')
            base.path[--base.length] = 0;
        return step_into(L, way, dll, true, false);
    }
    n = GetEnvironmentVariableW(L"LOCALAPPDATA", base.path, library_path_max);
    if (n == 0 || n >= library_path_max)
        n = GetTempPathW(library_path_max, base.path);
    if (n == 0 || n >= library_path_max) {
        lua_pushfstring(L, "the folder for %s cannot be made: neither LOCALAPPDATA nor TEMP names a folder", dll);
        return false;
    }
    base.length = n;
    if (base.path[base.length - 1] == L'\\')
        base.path[--base.length] = 0;
    return step_into(L, way, dll, false, false) && step_into(L, way, dll, L"\\zemblor", true) &&
           step_into(L, way, dll, L"\\dlls", true);
}

// Finds the folder of the folders of the DLLs, once; false once the reason
// has been pushed.
bool find_base(lua_State* L, const char* dll)
{
    if (base.length > 0)
        return true;
    Way way;
    if (runs_elevated() ? elevated_way(L, way, dll) : user_way(L, way, dll)) {
        base.folder = way.held[way.count - 1];
        return true;
    }
    way.close();
    base.length = 0;
    return false;
}

}  // namespace

HANDLE keep_library_file(lua_State* L, std::span<const std::uint8_t> bytes, const char* file_name,
                         wchar_t* path, std::size_t capacity)
{
    wchar_t name[MAX_PATH + 1];
    name[0] = L'\\';
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, file_name, -1, name + 1, MAX_PATH);
    if (n <= 1 || wcschr(name + 1, L'\\') != nullptr || wcschr(name + 1, L'/') != nullptr) {
        lua_pushfstring(L, "%s is no file name for a DLL", file_name);
        return INVALID_HANDLE_VALUE;
    }
    if (!find_base(L, file_name))
        return INVALID_HANDLE_VALUE;
    wchar_t full[library_path_max];
    std::memcpy(full, base.path, (base.length + 1) * sizeof(wchar_t));
    std::size_t length = base.length;
    wchar_t key[32];
    key_of(bytes, key);
    if (!append_path(full, length, key)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        push_system_failure(L, "the folder %s for %s cannot be made", full, file_name);
        return INVALID_HANDLE_VALUE;
    }
    // The key's folder stays held until the process ends, as the way to it.
    HANDLE folder = INVALID_HANDLE_VALUE;
    switch (open_folder(full, base.folder, true, false, folder)) {
    case Step::held:
        break;
    case Step::link:
        push_link_refusal(L, full, file_name, false);
        return INVALID_HANDLE_VALUE;
    default:
        push_system_failure(L, "the folder %s for %s cannot be made", full, file_name);
        return INVALID_HANDLE_VALUE;
    }
    if (!append_path(full, length, name) || length + 1 > capacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        push_system_failure(L, "the file %s for %s cannot be made", full, file_name);
        return INVALID_HANDLE_VALUE;
    }
    // The file found may differ (damaged, or changed by someone): it is
    // written again. Another program may be putting the same file in place
    // at the same moment: then, for an instant, neither can open it nor
    // replace it, and once it is there it serves this program too; so a
    // write that fails is followed by another look, a little later.
    for (int attempt = 0; attempt < attempts; attempt++) {
        HANDLE h = INVALID_HANDLE_VALUE;
        Step step = open_file_locked(full, folder, h);
        if (step == Step::link) {
            push_link_refusal(L, full, file_name, true);
            return INVALID_HANDLE_VALUE;
        }
        if (step == Step::held) {
            if (holds(h, bytes)) {
                std::memcpy(path, full, (length + 1) * sizeof(wchar_t));
                return h;
            }
            CloseHandle(h);
        }
        if (attempt + 1 < attempts && !write_file(full, bytes))
            Sleep(10u << attempt);
    }
    push_system_failure(L, "the file %s for %s cannot be written for the system's loader", full, file_name);
    return INVALID_HANDLE_VALUE;
}

}  // namespace platform
