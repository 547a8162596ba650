// The script list of -f FILE or -i (the standard input): one script path a
// line.
#pragma once

#include "../options/options.hpp"

#include <string>
#include <string_view>
#include <vector>

// The script paths of a script list, in order.
std::vector<std::string> split_script_list(std::string_view text);

// Reads the list the options name, whole, before anything is written, and
// appends its paths to paths. False once the failure has been reported.
bool read_script_list(const Options& options, std::vector<std::string>& paths);
