#include "search_paths.hpp"

#include "engine_defaults.hpp"
#include "path_templates.hpp"

#include <cstdlib>

namespace {

// The templates of the values given, each with ";;" standing for the
// default; without any, those of the environment variable, or the default.
std::vector<std::string> templates_of(const std::vector<std::string>& values, const char* variable,
                                      const std::string& default_text)
{
    std::vector<std::string> templates;
    if (values.empty()) {
        const char* env = variable != nullptr ? std::getenv(variable) : nullptr;
        return split_templates(env != nullptr ? with_own_folder(env) : default_text, default_text);
    }
    for (const auto& value : values) {
        auto more = split_templates(with_own_folder(value), default_text);
        templates.insert(templates.end(), more.begin(), more.end());
    }
    return templates;
}

}  // namespace

SearchPaths search_paths(const FollowOptions& follow, bool base_is_own_system)
{
    SearchPaths paths;
    paths.lua = templates_of(follow.paths, "LUA_PATH", engine_default_path());
    if (!follow.cpaths.empty() || base_is_own_system)
        paths.c = templates_of(follow.cpaths, "LUA_CPATH", engine_default_cpath());
    return paths;
}
