#include "output_place.hpp"

#include <cerrno>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform {

namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int max_links = 40;

std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A link of /proc (/proc/self/fd/1, what /dev/stdout leads to) stands for
// an open file, not a name: what it reads as is no path to write.
bool is_descriptor_link(const std::string& link)
{
    struct statfs fs;
    return statfs(folder_of(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What the link at path names, relative to the link's own folder.
bool read_link(const std::string& path, std::string& target)
{
    std::string buffer(4096, '\0');
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return false;
    buffer.resize(static_cast<std::size_t>(n));
    if (buffer[0] == '/' || path.find('/') == std::string::npos)
        target = buffer;
    else
        target = folder_of(path) + "/" + buffer;
    return true;
}

OutputPlace place_of_file(const std::string& given, const std::string& at, const struct stat& st,
                          bool linked)
{
    if (S_ISREG(st.st_mode))
        return {OutputKind::replace, at};
    if (S_ISDIR(st.st_mode) && linked)
        return {OutputKind::link_to_folder, at};
    return {OutputKind::stream, given};  // a plain folder fails to open as one
}

}  // namespace

OutputPlace output_place(const std::string& path)
{
    std::string at = path;
    for (int links = 0; links <= max_links; links++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {
            if (links > 0 && (errno == ENOENT || errno == ENOTDIR))
                return {OutputKind::dangling_link, at};
            return {OutputKind::replace, at};  // a new file, or one that fails to be made
        }
        if (!S_ISLNK(st.st_mode))
            return place_of_file(path, at, st, links > 0);
        if (is_descriptor_link(at))
            return {OutputKind::stream, path};
        std::string next;
        if (!read_link(at, next))
            return {OutputKind::stream, path};  // fails to open as the kernel sees it
        at = next;
    }
    return {OutputKind::link_loop, at};
}

}  // namespace platform
