// The options that choose the scripts and their names: --root and --exclude.
#include "selection_options.hpp"

#include "command_line.hpp"
#include "../shared/path_pattern.hpp"

#include <cstdio>

SelectionOption read_selection_option(int argc, char** argv, int& i, ScriptSelection& selection)
{
    std::string value;
    // --root is tried first, and when it matches, --exclude is never tried for this argument.
    LongOption found = long_option(argc, argv, i, "--root", value);
    if (found == LongOption::matched) {
        if (value.empty()) {
            std::fputs("Empty folder for option --root\r\n", stderr);
            return SelectionOption::failed;
        }
        selection.roots.push_back(value);
        return SelectionOption::taken;
    }
    // Only a plain no_match moves on to --exclude. A --root without a value skips it and reaches
    // the failed return below.
    if (found == LongOption::no_match)
        found = long_option(argc, argv, i, "--exclude", value);
    if (found == LongOption::matched) {
        // An exclude pattern must be non-empty and accepted by path_pattern_is_valid, whereas a
        // root is only checked for emptiness.
        if (value.empty() || !path_pattern_is_valid(value)) {
            std::fprintf(stderr, "Bad pattern for option --exclude: %s\r\n", value.c_str());
            return SelectionOption::failed;
        }
        selection.excludes.push_back(value);
        return SelectionOption::taken;
    }
    return found == LongOption::missing_value ? SelectionOption::failed : SelectionOption::no_match;
}
