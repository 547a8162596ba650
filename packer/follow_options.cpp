// The options of --follow and the search paths they give.
#include "command_line.hpp"
#include "engine_defaults.hpp"
#include "follow.hpp"
#include "follow_options.hpp"
#include "module_search.hpp"

#include "../platform/own_folder.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

// Every template of a value must hold a "?": one without it would name
// the same file for every module. On Windows the C runtime expands an
// argument holding "?" into the names of the files it matches: the
// message says how to keep a template whole.
bool check_templates(const char* option, const std::string& value)
{
#ifdef _WIN32
    const char* advice = "; write %s=TEMPLATES: Windows expands an argument holding ? into file names";
#else
    const char* advice = "";
#endif
    for (const auto& tmpl : split_templates(value, "")) {
        if (tmpl.find('?') == std::string::npos) {
            std::fprintf(stderr, "Bad template for option %s: %s (no ? for the module name", option, tmpl.c_str());
            std::fprintf(stderr, advice, option);
            std::fputs(")\r\n", stderr);
            return false;
        }
    }
    return true;
}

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

FollowOption read_follow_option(int argc, char** argv, int& i, FollowOptions& follow)
{
    if (std::string_view(argv[i]) == "--follow") {
        follow.follow = true;
        return FollowOption::taken;
    }
    for (const char* option : {"--path", "--cpath"}) {
        std::string value;
        LongOption found = long_option(argc, argv, i, option, value);
        if (found == LongOption::missing_value)
            return FollowOption::failed;
        if (found == LongOption::no_match)
            continue;
        if (!check_templates(option, value))
            return FollowOption::failed;
        (option[2] == 'p' ? follow.paths : follow.cpaths).push_back(value);
        return FollowOption::taken;
    }
    return FollowOption::no_match;
}

bool check_follow_options(const FollowOptions& follow)
{
    if (follow.follow || (follow.paths.empty() && follow.cpaths.empty()))
        return true;
    std::fprintf(stderr, "Option %s is used with --follow\r\n", follow.paths.empty() ? "--cpath" : "--path");
    return false;
}

SearchPaths search_paths(const FollowOptions& follow, const std::vector<std::string>& roots,
                         std::string_view c_ending, bool base_is_own_system)
{
    SearchPaths paths;
    add_root_templates(roots, ".lua", paths.lua);
    auto lua = templates_of(follow.paths, "LUA_PATH", engine_default_path());
    paths.lua.insert(paths.lua.end(), lua.begin(), lua.end());
    if (!c_ending.empty())
        add_root_templates(roots, c_ending, paths.c);
    if (!follow.cpaths.empty() || base_is_own_system) {
        auto c = templates_of(follow.cpaths, "LUA_CPATH", engine_default_cpath());
        paths.c.insert(paths.c.end(), c.begin(), c.end());
    }
    return paths;
}
