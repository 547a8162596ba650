// The packer's command line: the options, read from left to right up to the
// first script path.
#pragma once

#include "targets.hpp"
#include "script_selection.hpp"
#include "program_resources.hpp"

#include <string>
#include <string_view>

struct PackContext;

enum class ListSource { none, file, standard_input };

struct Options {
    std::string base_path = "lua.lvm";
    ListSource list_source = ListSource::none;
    std::string list_path;
    int first_script = 0;
    TargetChoice target;  // --target, --windowed
    ScriptSelection selection;  // --root, --exclude
    // --icon, the version options, --execution-level, --manifest.
    ResourceOptions resources;
};

enum class OptionsStatus { run, done, failed };

// Reads the options into ctx and options. done: an option that acts when
// reached (-h, -v, --list-targets) has acted; failed: the failure has been reported.
OptionsStatus read_options(int argc, char** argv, PackContext& ctx, Options& options);

enum class LongOption { no_match, matched, missing_value };

// Matches argv[i] against the long option name taking a value, as
// "--name VALUE" or "--name=VALUE". On a match value is set and i moves to
// the last argument consumed; missing_value has been reported.
LongOption long_option(int argc, char** argv, int& i, std::string_view name, std::string& value);
