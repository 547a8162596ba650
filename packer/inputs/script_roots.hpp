// The names of scripts below the --root folders, decided on the paths'
// text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// How the paths of a host are read: Windows takes "\" as a separator too and
// names differing only in the case of ASCII letters for the same file.
struct PathRules {
    bool backslash_separates = false;
    bool ignore_case = false;
};
PathRules host_path_rules();

// The part of path below root, its steps joined by "/", when path lies below
// root; empty otherwise. Decided on the text alone: separators repeated, "."
// steps and "step/.." pairs do not count; links are not resolved and a
// relative path is never below an absolute root, nor the other way round.
std::string path_below_root(std::string_view path, std::string_view root, PathRules rules);

// The text a script's module name is made of: its path below the deepest
// root it lies below, or the path as written when it lies below none.
std::string name_path(std::string_view path, const std::vector<std::string>& roots, PathRules rules);
