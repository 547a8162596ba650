// A folder given as a script path: the .lua files below it (and the C
// modules of the base's kind), walked on the host's file system, named and
// ordered the same on every host.
#include "script_folders.hpp"

#include "../platform/platform.hpp"
#include "path_pattern.hpp"
#include "script_roots.hpp"

#include <algorithm>
#include <cstdio>

namespace {

bool is_lua_file(std::string_view name)
{
    return name.ends_with(".lua");
}

// Whether text ends in ending, ASCII letters compared regardless of their
// case (Windows names its DLLs either way), on every host alike.
bool ends_with_folded(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;
    text.remove_prefix(text.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); i++) {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != ending[i])
            return false;
    }
    return true;
}

bool is_taken(std::string_view name, std::string_view c_module_ending)
{
    return is_lua_file(name) || (!c_module_ending.empty() && ends_with_folded(name, c_module_ending));
}

// A folder and a path below it, with "/" between them unless the folder
// already ends in a separator of the host.
std::string joined_path(const std::string& folder, const std::string& below)
{
    if (below.empty())
        return folder;
    bool separated = folder.ends_with('/') || (folder.ends_with('\\') && host_path_rules().backslash_separates);
    return separated ? folder + below : folder + "/" + below;
}

bool excluded(const std::string& below, const std::vector<std::string>& excludes)
{
    return std::any_of(excludes.begin(), excludes.end(),
                       [&](const std::string& pattern) { return path_matches(pattern, below); });
}

struct FolderWalk {
    const std::string& top;
    std::string_view c_module_ending;
    std::vector<std::string> found;                   // paths below top
    std::vector<platform::FileId> ancestors;          // of the folder being walked
};

// Walks the folder at path "below" the top folder. A folder that is one of
// the folders it lies in (a link the platform does not show as one) is not
// entered again.
bool walk(FolderWalk& w, const std::string& below)
{
    std::string path = joined_path(w.top, below);
    auto id = platform::file_id(path.c_str());
    if (id && std::find(w.ancestors.begin(), w.ancestors.end(), *id) != w.ancestors.end())
        return true;
    std::vector<platform::FolderEntry> entries;
    if (!platform::list_folder(path, entries)) {
        std::fprintf(stderr, "Couldn't read folder %s\r\n", path.c_str());
        return false;
    }
    if (id)
        w.ancestors.push_back(*id);
    for (const auto& entry : entries) {
        std::string entry_below = below.empty() ? entry.name : below + "/" + entry.name;
        if (entry.kind == platform::EntryKind::folder) {
            if (!walk(w, entry_below))
                return false;
        } else if (entry.kind == platform::EntryKind::file && is_taken(entry.name, w.c_module_ending)) {
            w.found.push_back(entry_below);
        }
    }
    if (id)
        w.ancestors.pop_back();
    return true;
}

}  // namespace

InputKind input_kind_of(std::string_view path)
{
    if (ends_with_folded(path, ".so") || ends_with_folded(path, ".dll"))
        return InputKind::c_module;
    return InputKind::lua_script;
}

int scripts_in_folder(const std::string& folder, const std::vector<std::string>& excludes,
                      std::vector<std::string>& found, std::string_view c_module_ending)
{
    FolderWalk w{folder, c_module_ending, {}, {}};
    if (!walk(w, ""))
        return 1;
    if (w.found.empty()) {
        std::fprintf(stderr, "No Lua script in folder %s\r\n", folder.c_str());
        return 1;
    }
    found.clear();
    for (auto& below : w.found) {
        if (!excluded(below, excludes))
            found.push_back(std::move(below));
    }
    if (found.empty()) {
        std::fprintf(stderr, "Every Lua script in folder %s is excluded\r\n", folder.c_str());
        return 1;
    }
    std::sort(found.begin(), found.end());
    return 0;
}

int gather_scripts(const std::vector<std::string>& paths, const ScriptSelection& selection,
                   std::vector<Script>& scripts, std::string_view c_module_ending)
{
    const PathRules rules = host_path_rules();
    for (const auto& path : paths) {
        if (!platform::is_folder(path.c_str())) {
            scripts.push_back({path, name_path(path, selection.roots, rules), input_kind_of(path)});
            continue;
        }
        std::vector<std::string> found;
        if (scripts_in_folder(path, selection.excludes, found, c_module_ending) != 0)
            return 1;
        for (const auto& below : found) {
            std::string script = joined_path(path, below);
            scripts.push_back({script, name_path(script, selection.roots, rules), input_kind_of(script)});
        }
    }
    return 0;
}
