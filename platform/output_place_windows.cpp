#include "output_place.hpp"

#include <windows.h>

namespace platform {

namespace {

// Follows links.
HANDLE open_for_query(const std::string& path)
{
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path Windows gives the file open as h, without the "\\?\" that
// GetFinalPathNameByHandle puts before it; empty when there is none.
std::string final_path(HANDLE h)
{
    char buffer[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= sizeof buffer)
        return {};
    std::string path(buffer, n);
    if (path.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + path.substr(8);
    if (path.rfind("\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

bool is_regular(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_folder(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A symbolic link or a junction (Wine shows a Unix link to a folder so,
// not one to a file).
bool is_reparse_point(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link (a symbolic link, a junction): where its final target leads.
OutputPlace place_of_link(const std::string& path)
{
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (is_missing(error))
            return {OutputKind::dangling_link, path};
        if (error == ERROR_CANT_RESOLVE_FILENAME)
            return {OutputKind::link_loop, path};
        return {OutputKind::stream, path};  // fails to open as Windows sees it
    }
    OutputPlace place = {OutputKind::stream, path};
    if (is_folder(h)) {
        place.kind = OutputKind::link_to_folder;
    } else if (is_regular(h)) {
        std::string target = final_path(h);
        if (!target.empty())
            place = {OutputKind::replace, target};
    }
    CloseHandle(h);
    return place;
}

}  // namespace

OutputPlace output_place(const std::string& path)
{
    if (is_reparse_point(path))
        return place_of_link(path);
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE)
        return {is_missing(GetLastError()) ? OutputKind::replace : OutputKind::stream, path};
    bool regular = is_regular(h);
    CloseHandle(h);
    return {regular ? OutputKind::replace : OutputKind::stream, path};
}

}  // namespace platform
