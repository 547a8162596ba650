// The packer's command line: the options, read from left to right up to the
// first script path.
#pragma once

#include "data_options.hpp"
#include "follow_options.hpp"
#include "resource_options.hpp"
#include "selection_options.hpp"
#include "targets.hpp"

#include <string>
#include <vector>

enum class ListSource { none, file, standard_input };

struct Options {
    std::string base_path = "lua.lvm";
    std::string output_path = "a.exe";
    ListSource list_source = ListSource::none;
    std::string list_path;
    bool debug_info = false;  // -g
    bool quiet = false;       // -q: no banner and no report lines
    int first_script = 0;
    TargetChoice target;  // --target, --windowed
    ScriptSelection selection;  // --root, --exclude
    FollowOptions follow;       // --follow, --path, --cpath
    // --icon, the version options, --execution-level, --manifest.
    ResourceOptions resources;
    std::vector<DataSource> data;  // --data, in the order given
    std::string listed_program;    // --list
};

enum class OptionsStatus { run, list, done, failed };

// Reads the options. list: --list was reached, the program to list is
// listed_program; done: an option that acts when reached (-h, -v,
// --list-targets) has acted; failed: the failure has been reported.
OptionsStatus read_options(int argc, char** argv, Options& options);
