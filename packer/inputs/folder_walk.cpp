/*
 * Walks a folder tree depth first, starting from top with an empty relative path. Each folder's
 * platform file id stays on an ancestor stack while its entries are walked, so a folder met again
 * inside itself is skipped. The first folder that cannot be listed ends the whole walk with false.
 * joined_path builds both the folder paths and the entry paths.
 */
#include "folder_walk.hpp"

#include "script_roots.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct FolderWalk {
    const std::string& top;
    const std::function<void(const WalkedEntry&)>& visit;
    std::vector<platform::FileId> ancestors;  // of the folder being walked
};

bool walk(FolderWalk& w, const std::string& below)
{
    std::string path = joined_path(w.top, below);
    auto id = platform::file_id(path.c_str());
    // A folder already on the ancestor stack returns true, so the loop is skipped quietly; when
    // file_id gives no id, the folder cannot be checked and is entered.
    if (id && std::find(w.ancestors.begin(), w.ancestors.end(), *id) != w.ancestors.end())
        return true;
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder(path, entries)) {
        std::fprintf(stderr, "Couldn't read folder %s\r\n", path.c_str());
        return false;
    }
    // Pushed only once listing has worked; the false return leaves the stack as is, since the walk
    // ends there.
    if (id)
        w.ancestors.push_back(*id);
    for (const auto& entry : entries) {
        // The relative path is always joined by "/", whatever the host's separator.
        std::string entry_below = below.empty() ? entry.name : below + "/" + entry.name;
        if (entry.kind == platform::EntryKind::folder) {
            if (!walk(w, entry_below))
                return false;
        } else {
            std::string entry_path = joined_path(path, entry.name);
            w.visit({entry_below, entry_path, entry.name, entry.kind});
        }
    }
    if (id)
        w.ancestors.pop_back();
    return true;
}

}  // namespace

bool walk_folder(const std::string& top, const std::function<void(const WalkedEntry&)>& visit)
{
    FolderWalk w{top, visit, {}};
    return walk(w, "");
}

std::string joined_path(const std::string& folder, const std::string& below)
{
    if (below.empty())
        return folder;
    // A trailing backslash counts as a separator only where the host's path rules say it
    // separates.
    bool separated = folder.ends_with('/') || (folder.ends_with('\\') && host_path_rules().backslash_separates);
    return separated ? folder + below : folder + "/" + below;
}
