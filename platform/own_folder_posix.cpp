// The packer's own folder on Linux: the running executable's path from
// /proc/self/exe, the way the runtime stubs find their own file.
#include "own_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<std::string> own_folder()
{
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return path.substr(0, slash);
}

char path_separator()
{
    return '/';
}

bool is_regular_file(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
