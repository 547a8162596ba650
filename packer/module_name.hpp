// A script's module name, made from its path.
#pragma once

#include <string>

// Rewrites a script path in place into its module name.
void module_name_from_path(std::string& path);
