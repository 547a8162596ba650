// The current folder, and new files and folders a program writes out, on
// Linux: made with O_EXCL and mkdtemp, so that nothing can stand in for
// them.
// Part of the runtime stubs: no C++ library.
#include "platform.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool make_private_folder(char* out, std::size_t capacity)
{
    const char* temporary = std::getenv("TMPDIR");
    if (temporary == nullptr || *temporary == '\0')
        temporary = "/tmp";
    int n = std::snprintf(out, capacity, "%s/zemblor-XXXXXX", temporary);
    return n > 0 && static_cast<std::size_t>(n) < capacity && mkdtemp(out) != nullptr;
}

char* current_folder_text()
{
    return getcwd(nullptr, 0);
}

std::FILE* create_new_file(const char* path, bool executable)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0700 : 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr)
        close(fd);
    return f;
}

}  // namespace platform
