#include "search_paths.hpp"

#include "../engines/engine_defaults.hpp"
#include "engine_follow.hpp"
#include "../shared/path_templates.hpp"

#include "../../platform/own_folder.hpp"

#include <cstdlib>

namespace {

// On Windows, every "!" of a search path text becomes the packer's own
// folder, as the engines do to their own program's paths; elsewhere the
// text as it is.
std::string with_own_folder(std::string text)
{
#ifdef _WIN32
    auto folder = platform::own_folder();
    if (!folder)
        return text;
    std::string result;
    for (char c : text) {
        if (c == '!')
            result += *folder;
        else
            result += c;
    }
    return result;
#else
    return text;
#endif
}

// The templates of the values given, each with ";;" standing for the
// default; without any, those of the environment variable, or the default.
std::vector<std::string> templates_of(const std::vector<std::string>& values,
                                      const std::vector<const char*>& variables, const std::string& default_text)
{
    std::vector<std::string> templates;
    if (values.empty()) {
        const char* env = nullptr;
        for (std::size_t i = 0; i < variables.size() && env == nullptr; i++)
            env = std::getenv(variables[i]);
        return split_templates(env != nullptr ? with_own_folder(env) : default_text, default_text);
    }
    for (const auto& value : values) {
        auto more = split_templates(with_own_folder(value), default_text);
        templates.insert(templates.end(), more.begin(), more.end());
    }
    return templates;
}

// The templates a root gives for files of one ending: ROOT/?ENDING, and
// for Lua scripts also ROOT/?/init.lua.
void add_root_templates(const std::vector<std::string>& roots, std::string_view ending,
                        std::vector<std::string>& templates)
{
    const char separator = platform::path_separator();
    for (const auto& root : roots) {
        std::string folder = root;
        if (folder.back() != '/' && folder.back() != separator)
            folder += separator;
        templates.push_back(folder + "?" + std::string(ending));
        if (ending == ".lua")
            templates.push_back(folder + "?" + separator + "init.lua");
    }
}

}  // namespace

SearchPaths search_paths(const FollowOptions& follow, const std::vector<std::string>& roots,
                         std::string_view c_ending, bool base_is_own_system, ProgramEngine engine)
{
    const EngineSearchDefaults defaults = engine_search_defaults(engine);
    SearchPaths paths;
    add_root_templates(roots, ".lua", paths.lua);
    auto lua = templates_of(follow.paths, defaults.path_variables, with_own_folder(defaults.path));
    paths.lua.insert(paths.lua.end(), lua.begin(), lua.end());
    if (!c_ending.empty())
        add_root_templates(roots, c_ending, paths.c);
    if (!follow.cpaths.empty() || base_is_own_system) {
        auto c = templates_of(follow.cpaths, defaults.cpath_variables, with_own_folder(defaults.cpath));
        paths.c.insert(paths.c.end(), c.begin(), c.end());
    }
    return paths;
}
