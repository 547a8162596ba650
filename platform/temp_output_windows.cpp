#include "temp_output.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <string>

namespace platform {

namespace {

// Whether Windows deletes the file when its last handle closes. Set while
// the output is written: however the process ends before it is complete
// (Ctrl-C, Ctrl-Break, closing the console, End task, a crash), the file
// goes with it.
bool delete_on_close(HANDLE h, bool deleted)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A new file of that name, opened for writing and for setting its deletion,
// sharing reading and deletion; INVALID_HANDLE_VALUE when it exists or
// cannot be made.
HANDLE create_new(const std::string& name)
{
    return CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        std::string name = target + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                           std::to_string(attempt);
        HANDLE h = create_new(name);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        // Where the file system cannot mark the file, it is written unmarked.
        delete_on_close(h, true);
        File f = stream_of(h);
        if (f)
            temp_path = std::move(name);
        return f;
    }
    return nullptr;
}

bool make_executable(std::FILE*)
{
    return true;
}

// The file is kept from deletion only once complete, just before it is
// closed and renamed: a process killed between those steps leaves it. A
// file that could not be kept is gone once closed, and the renaming fails.
bool put_temp_in_place(File file, const std::string& temp_path, const std::string& target)
{
    delete_on_close(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get()))), false);
    bool closed = std::fclose(file.release()) == 0;
    return closed && MoveFileExA(temp_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_temp(const std::string& temp_path)
{
    DeleteFileA(temp_path.c_str());
}

}  // namespace platform
