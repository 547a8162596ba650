// A script's module name, made from its path, and the file name part of a
// path.
#pragma once

#include <string>

// Rewrites a script path in place into its module name.
void module_name_from_path(std::string& path);

// The file name part of a path, after its last / or \.
std::string file_name_of(const std::string& path);
