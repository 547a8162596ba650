// Which scripts a run packs: those given, and for a folder given as a
// script path its .lua files (and the C modules of the base's kind), some
// left out by --exclude, each named under the roots.
#pragma once

#include "input_file.hpp"
#include "../options/selection_options.hpp"

#include <string>
#include <string_view>
#include <vector>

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
