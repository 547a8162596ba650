// The packer's own folder on Windows: the running executable's path from
// GetModuleFileNameA, of any length, in the code page of the packer's other
// file names (fopen, CreateFileA: UTF-8 where the manifest's code page
// applies).
#include "own_folder.hpp"

#include <windows.h>

namespace platform {

std::optional<std::string> own_folder()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() > 65536)
            return std::nullopt;
        path.resize(path.size() * 2);
    }
    std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return std::nullopt;
    return path.substr(0, separator);
}

char path_separator()
{
    return '\\';
}

bool is_regular_file(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace platform
