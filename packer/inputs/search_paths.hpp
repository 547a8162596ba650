// The search paths of a --follow run, as templates in order: the --root
// folders first, in the order given (ROOT/?.lua and ROOT/?/init.lua, and
// ROOT/? with the base's C module ending for C modules); then --path and
// --cpath, or by default LUA_PATH and LUA_CPATH, then the engine's own.
#pragma once

#include "../options/follow_options.hpp"
#include "../options/program_engine.hpp"

#include <string>
#include <string_view>
#include <vector>

// C modules are looked for along the environment's or the engine's C path
// only for a base of the packer's own system; for another, only along the
// roots and --cpath. c_ending is "" for a base that takes no C modules.
struct SearchPaths {
    std::vector<std::string> lua;
    std::vector<std::string> c;
};
SearchPaths search_paths(const FollowOptions& follow, const std::vector<std::string>& roots,
                         std::string_view c_ending, bool base_is_own_system,
                         ProgramEngine engine = ProgramEngine::luajit);
