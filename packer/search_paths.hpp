// The search paths of a --follow run, as templates in order: --path and
// --cpath, or by default LUA_PATH and LUA_CPATH, then the engine's own.
#pragma once

#include "follow_options.hpp"

#include <string>
#include <vector>

// C modules are looked for along the environment's or the engine's C path
// only for a base of the packer's own system; for another, only along
// --cpath.
struct SearchPaths {
    std::vector<std::string> lua;
    std::vector<std::string> c;
};
SearchPaths search_paths(const FollowOptions& follow, bool base_is_own_system);
