/*
 * Tells files apart by volume serial number and file index, read through a handle: one opened just
 * for the query on a path, or the one under a C stream.
 */
#include "platform.hpp"

#include <windows.h>

#include <io.h>
#include <string>

namespace platform {

static std::optional<FileId> id_of(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return std::nullopt;
    // The index's two 32-bit halves join high above low: high 1 and low 2 give 0x100000002.
    return FileId{info.dwVolumeSerialNumber,
                  std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

static HANDLE open_for_query(const char* path)
{
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileId> file_id(const char* path)
{
    HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    auto id = id_of(h);
    CloseHandle(h);
    return id;
}

std::optional<FileId> file_id(std::FILE* f)
{
    // The stream still owns this handle, so it is not closed here.
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return id_of(h);
}

}  // namespace platform
