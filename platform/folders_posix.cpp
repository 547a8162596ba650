/*
 * Lists a folder's entries and tells each one's kind through POSIX calls: list_folder reads names
 * with readdir, skips "." and "..", and classifies each by its full path.
 */
#include "platform.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

struct FolderCloser {
    void operator()(DIR* d) const { closedir(d); }
};

EntryKind kind_of(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return EntryKind::other;
    if (S_ISDIR(st.st_mode))
        return EntryKind::folder;
    // A link is followed only here. A link to a regular file counts as a file, and a link to a
    // folder counts as other, since st then shows a folder, not a regular file.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
        return EntryKind::other;  // a link to nothing
    return S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

}  // namespace

bool is_folder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link_loop(const char* path)
{
    struct stat st;
    return stat(path, &st) != 0 && errno == ELOOP;
}

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries)
{
    std::unique_ptr<DIR, FolderCloser> folder(opendir(path.c_str()));
    if (!folder)
        return false;
    std::string prefix = path.ends_with('/') ? path : path + "/";
    for (;;) {
        // Cleared so that a null from readdir can tell the end (errno still 0) from a failure.
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (entry == nullptr)
            return errno == 0;
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back({name, kind_of(prefix + name)});
    }
}

}  // namespace platform
