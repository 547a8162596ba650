// The options that choose the scripts and their names: --root (a script
// below a root folder is named from its path below it) and --exclude
// (patterns of files a folder walk leaves out).
#pragma once

#include <string>
#include <vector>

struct ScriptSelection {
    std::vector<std::string> roots;     // --root, in the order given
    std::vector<std::string> excludes;  // --exclude patterns
};

enum class SelectionOption { no_match, taken, failed };

// Takes argv[i] when it is --root or --exclude (with its value), moving i
// past the value. failed: the value is refused and the reason reported.
SelectionOption read_selection_option(int argc, char** argv, int& i, ScriptSelection& selection);
