// Which scripts a run packs and under which names: folders given as script
// paths are walked for their .lua files, some left out by --exclude, and a
// script below a --root folder is named from its path below that folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ScriptSelection {
    std::vector<std::string> roots;     // --root, in the order given
    std::vector<std::string> excludes;  // --exclude patterns
};

enum class SelectionOption { no_match, taken, failed };

// Takes argv[i] when it is --root or --exclude (with its value), moving i
// past the value. failed: the value is refused and the reason reported.
SelectionOption read_selection_option(int argc, char** argv, int& i, ScriptSelection& selection);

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

// What an input to pack is: a Lua script, compiled; or a C module (a shared
// library, its name ending in ".so" or ".dll"), packed as read.
enum class InputKind { lua_script, c_module };

// One input to pack: the path it is opened by, the text its module name is
// made of, and its kind.
struct Script {
    std::string path;
    std::string name_path;
    InputKind kind = InputKind::lua_script;
};

// The kind of the input a path names: a C module when it ends in ".so" or
// ".dll", a Lua script otherwise.
InputKind input_kind_of(std::string_view path);

// The .lua files below a folder, and the C modules whose names end in
// c_module_ending (".so" or ".dll", the base's kind; none when empty), as
// paths below it joined by "/", in byte order, without those an exclude
// pattern matches. Yields 0, or 1 once the failure has been reported.
int scripts_in_folder(const std::string& folder, const std::vector<std::string>& excludes,
                      std::vector<std::string>& found, std::string_view c_module_ending = {});

// The scripts of the command line and the list, folders replaced by the
// scripts (and C modules of the base's kind) found in them, each named
// under the roots. Yields 0, or 1 once the failure has been reported.
int gather_scripts(const std::vector<std::string>& paths, const ScriptSelection& selection,
                   std::vector<Script>& scripts, std::string_view c_module_ending = {});
