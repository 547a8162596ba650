// What lua5.4 starts with, as the packer's Lua 5.4 engine was built: its
// default search paths (Debian's: /usr/local/share/lua/5.4,
// /usr/share/lua/5.4, /usr/lib/<multiarch>/lua/5.4, ...) and the modules
// it has built in. Defined only where the packer links that engine
// (cmake/lua54_packer.cmake).
#pragma once

#include <string>
#include <vector>

std::string lua54_default_path();
std::string lua54_default_cpath();
std::vector<std::string> lua54_builtin_modules();
