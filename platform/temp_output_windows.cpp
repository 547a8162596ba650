#include "temp_output.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <string>

namespace platform {

namespace {

// The named file being written, for the console's handler, which runs on a
// thread of its own: read and changed under the guard. One output is
// written at a time.
CRITICAL_SECTION guard;
std::string named_temp;

class Guarded {
public:
    Guarded() { EnterCriticalSection(&guard); }
    ~Guarded() { LeaveCriticalSection(&guard); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
};

// Ctrl-C, Ctrl-Break, closing the console, logging off, shutting down:
// the file is removed, and the next handler (the system's) ends the
// process. The file is opened sharing deletion, so it goes while the main
// thread still holds it, at the latest when the process ends.
BOOL WINAPI remove_named_temp(DWORD)
{
    Guarded held;
    if (!named_temp.empty())
        DeleteFileA(named_temp.c_str());
    named_temp.clear();
    return FALSE;
}

void handle_console_events()
{
    static bool handled = false;
    if (handled)
        return;
    handled = true;
    InitializeCriticalSection(&guard);
    SetConsoleCtrlHandler(remove_named_temp, TRUE);
}

// A new file of that name, opened for writing, sharing reading and
// deletion; INVALID_HANDLE_VALUE when it exists or cannot be made.
HANDLE create_new(const std::string& name)
{
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

File stream_of(HANDLE h)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    File f(_fdopen(fd, "wb"));
    if (!f)
        _close(fd);
    return f;
}

}  // namespace

File create_temp_beside(const std::string& target, std::string& temp_path)
{
    temp_path.clear();
    handle_console_events();
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        std::string name = target + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                           std::to_string(attempt);
        Guarded held;
        HANDLE h = create_new(name);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        File f = stream_of(h);
        if (!f) {
            DeleteFileA(name.c_str());
            return nullptr;
        }
        named_temp = name;
        temp_path = std::move(name);
        return f;
    }
    return nullptr;
}

bool make_executable(std::FILE*)
{
    return true;
}

bool put_temp_in_place(File file, const std::string& temp_path, const std::string& target)
{
    bool closed = std::fclose(file.release()) == 0;
    Guarded held;
    if (!closed || named_temp.empty())
        return false;  // not written whole, or removed by the console's handler
    if (MoveFileExA(temp_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0)
        return false;
    named_temp.clear();
    return true;
}

void remove_temp(const std::string& temp_path)
{
    Guarded held;
    DeleteFileA(temp_path.c_str());
    named_temp.clear();
}

}  // namespace platform
