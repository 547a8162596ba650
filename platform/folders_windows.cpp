/*
 * Lists a folder's entries and tells each one's kind from the attributes the Win32 find calls
 * return with each name, with no further call per entry.
 */
#include "platform.hpp"

#include <windows.h>

namespace platform {

namespace {

struct FindCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};

EntryKind kind_of(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::other : EntryKind::folder;
    return attributes & FILE_ATTRIBUTE_DEVICE ? EntryKind::other : EntryKind::file;
}

}  // namespace

bool is_folder(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_link_loop(const char* path)
{
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
}

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries)
{
    bool ends_in_separator = !path.empty() && (path.back() == '/' || path.back() == '\\');
    // For "C:\a" or "C:\a\" the pattern is "C:\a\*", which matches every name in the folder.
    std::string pattern = ends_in_separator ? path + "*" : path + "\\*";
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;  // nothing in it, not even "."
    std::unique_ptr<void, FindCloser> search(h);
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        entries.push_back({name, kind_of(data.dwFileAttributes)});
    } while (FindNextFileA(h, &data));
    // The loop ends when FindNextFileA fails. Only running out of names counts as success, and
    // entries pushed before any other failure stay in entries.
    return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace platform
