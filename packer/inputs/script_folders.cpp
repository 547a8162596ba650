// A folder given as a script path: the .lua files below it (and the C
// modules of the base's kind), walked on the host's file system, named and
// ordered the same on every host.
#include "script_folders.hpp"

#include "../../executables/ascii_case.hpp"
#include "../../platform/platform.hpp"
#include "folder_walk.hpp"
#include "../shared/path_pattern.hpp"
#include "script_roots.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Only a name ending in lower-case .lua is a script, while C module endings are compared with
// ASCII case folded.
bool is_lua_file(std::string_view name)
{
    return name.ends_with(".lua");
}

bool is_taken(std::string_view name, std::string_view c_module_ending)
{
    // An empty c_module_ending takes .lua files only.
    return is_lua_file(name) || (!c_module_ending.empty() && ends_with_ascii_folded(name, c_module_ending));
}

}  // namespace

// Example: lib.DLL and x.So are C modules; any other path is taken as a Lua script.
InputKind input_kind_of(std::string_view path)
{
    // Windows names its DLLs in either case.
    if (ends_with_ascii_folded(path, ".so") || ends_with_ascii_folded(path, ".dll"))
        return InputKind::c_module;
    return InputKind::lua_script;
}

int scripts_in_folder(const std::string& folder, const std::vector<std::string>& excludes,
                      std::vector<std::string>& found, std::string_view c_module_ending)
{
    std::vector<std::string> taken;
    auto take = [&](const WalkedEntry& entry) {
        if (entry.kind == platform::EntryKind::file && is_taken(entry.name, c_module_ending))
            taken.push_back(entry.below);
    };
    // A failed walk, or a folder with nothing taken, returns 1 with found left as it was.
    if (!walk_folder(folder, take))
        return 1;
    if (taken.empty()) {
        std::fprintf(stderr, "No Lua script in folder %s\r\n", folder.c_str());
        return 1;
    }
    found.clear();
    for (auto& below : taken) {
        // Excludes are matched against each entry's path below the folder, not against the full
        // path.
        if (!matches_any(excludes, below))
            found.push_back(std::move(below));
    }
    if (found.empty()) {
        std::fprintf(stderr, "Every Lua script in folder %s is excluded\r\n", folder.c_str());
        return 1;
    }
    // Sorting by bytes gives the same order whatever order the host's walk returned.
    std::sort(found.begin(), found.end());
    return 0;
}

int gather_scripts(const std::vector<std::string>& paths, const ScriptSelection& selection,
                   std::vector<Script>& scripts, std::string_view c_module_ending)
{
    const PathRules rules = host_path_rules();
    // Scripts are appended to what scripts already holds. A path that is no folder is taken as
    // given, and the first failing folder ends the loop with the earlier entries kept.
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
