#include "platform.hpp"

#include <cerrno>
#include <cstdlib>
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

bool is_replaceable(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

File create_temp_beside(const std::string& target, std::string& temp_path)
{
    std::string pattern = target + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        return nullptr;
    File f(fdopen(fd, "wb"));
    if (!f) {
        close(fd);
        unlink(pattern.c_str());
        return nullptr;
    }
    temp_path = std::move(pattern);
    return f;
}

bool make_executable(std::FILE* f)
{
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fileno(f), 0777 & ~mask) == 0;
}

bool replace_file(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path)
{
    unlink(path.c_str());
}

}  // namespace platform
