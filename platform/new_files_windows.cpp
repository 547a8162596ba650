// The current folder, and new files and folders a program writes out, on
// Windows: a file made with CREATE_NEW, a folder that did not exist, below
// the user's own folder for temporary files.
// Part of the runtime stubs: no C++ library.
#include "platform.hpp"

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

namespace platform {

namespace {

// Appends text to out (capacity bytes, used of them); false when it does
// not fit with its NUL. Written by hand: the C library's formatted output
// would bring mingw's printf into the stubs.
bool append(char* out, std::size_t capacity, std::size_t& used, const char* text)
{
    for (; *text != '\0'; text++) {
        if (used + 1 >= capacity)
            return false;
        out[used++] = *text;
    }
    out[used] = '\0';
    return true;
}

bool append_number(char* out, std::size_t capacity, std::size_t& used, unsigned long number)
{
    char digits[16];
    int n = 15;
    digits[n] = '\0';
    do {
        digits[--n] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return append(out, capacity, used, digits + n);
}

}  // namespace

bool make_private_folder(char* out, std::size_t capacity)
{
    char temporary[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof temporary, temporary);
    if (length == 0 || length > MAX_PATH)
        return false;
    DWORD start = GetTickCount();
    for (DWORD attempt = 0; attempt < 100; attempt++) {
        std::size_t used = 0;
        if (!append(out, capacity, used, temporary) || !append(out, capacity, used, "zemblor-") ||
            !append_number(out, capacity, used, GetCurrentProcessId()) ||
            !append(out, capacity, used, "-") || !append_number(out, capacity, used, start + attempt))
            return false;
        if (CreateDirectoryA(out, nullptr))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

char* current_folder_text()
{
    return _getcwd(nullptr, 0);
}

std::FILE* create_new_file(const char* path, bool)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr)
        _close(fd);
    return f;
}

}  // namespace platform
