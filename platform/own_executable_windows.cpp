// The running executable's own file on Windows: its full path as Windows
// gives it (GetModuleFileNameW), of any length up to 64 Ki characters.
// Part of the runtime stubs, which carry no C++ library: plain C buffers.
#include "platform.hpp"

#include <windows.h>

#include <cstdlib>

// The C runtime expands wildcards in the arguments only when asked to.
extern "C" {
int _dowildcard = -1;
}

namespace platform {

static wchar_t* own_path;

bool find_own_executable()
{
    DWORD size = MAX_PATH;
    for (;;) {
        auto* buffer = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
        if (buffer == nullptr)
            return false;
        DWORD n = GetModuleFileNameW(nullptr, buffer, size);
        if (n != 0 && n < size) {
            buffer[n] = L'\0';
            std::free(own_path);
            own_path = buffer;
            return true;
        }
        std::free(buffer);
        if (n == 0 || size > 65536)
            return false;
        size *= 2;
    }
}

char* own_executable_text()
{
    if (own_path == nullptr)
        return nullptr;
    int size = WideCharToMultiByte(CP_ACP, 0, own_path, -1, nullptr, 0, nullptr, nullptr);
    auto* text = size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (text != nullptr && WideCharToMultiByte(CP_ACP, 0, own_path, -1, text, size, nullptr, nullptr) != size) {
        std::free(text);
        return nullptr;
    }
    return text;
}

File open_own_executable()
{
    if (own_path == nullptr)
        return nullptr;
    return File(_wfopen(own_path, L"rb"));
}

}  // namespace platform
