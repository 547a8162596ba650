// The options of --follow.
#include "follow_options.hpp"

#include "command_line.hpp"
#include "../shared/path_templates.hpp"

#include <cstdio>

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
