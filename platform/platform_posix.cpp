/*
 * Tells files apart by device and inode, from stat on a path or fstat on an open stream's
 * descriptor.
 */
#include "platform.hpp"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

static FileId id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> file_id(const char* path)
{
    struct stat st;
    // stat follows links, so a link and the file it leads to give one id.
    if (stat(path, &st) != 0)
        return std::nullopt;
    return id_of(st);
}

std::optional<FileId> file_id(std::FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return std::nullopt;
    return id_of(st);
}

}  // namespace platform
