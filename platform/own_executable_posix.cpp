// The running executable's own file on Linux: found through /proc/self/exe.
// Part of the runtime stubs, which carry no C++ library: plain C buffers.
#include "platform.hpp"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {

static char* own_path;

bool find_own_executable()
{
    std::size_t size = 256;
    for (;;) {
        auto* buffer = static_cast<char*>(std::malloc(size));
        if (buffer == nullptr)
            return false;
        ssize_t n = readlink("/proc/self/exe", buffer, size);
        if (n >= 0 && static_cast<std::size_t>(n) < size) {
            buffer[n] = '\0';
            std::free(own_path);
            own_path = buffer;
            return true;
        }
        std::free(buffer);
        if (n < 0)
            return false;
        size *= 2;
    }
}

char* own_executable_text()
{
    return own_path != nullptr ? strdup(own_path) : nullptr;
}

File open_own_executable()
{
    if (own_path == nullptr)
        return nullptr;
    return File(std::fopen(own_path, "rb"));
}

}  // namespace platform
