/*
 * Reports a missing option argument and matches long options given as "--name VALUE" or
 * "--name=VALUE"; the separate form advances i past the value, and a missing value is reported
 * before missing_value is returned.
 */
#include "command_line.hpp"

#include <cstdio>

int report_missing_argument(const char* option)
{
    std::fprintf(stderr, "Missing argument for option %s\r\n", option);
    return 1;
}

LongOption long_option(int argc, char** argv, int& i, std::string_view name, std::string& value)
{
    std::string_view arg = argv[i];
    if (arg == name) {
        if (i + 1 >= argc) {
            report_missing_argument(argv[i]);
            return LongOption::missing_value;
        }
        value = argv[++i];
        return LongOption::matched;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return LongOption::matched;
    }
    return LongOption::no_match;
}
