// --follow: the packer adds the modules the packed scripts require by a
// constant name, found along Lua's search paths (--path, --cpath; by
// default LUA_PATH and LUA_CPATH, then the engine's own), and those
// modules' requires in turn.
#pragma once

#include "c_modules.hpp"
#include "follow_options.hpp"
#include "pack_context.hpp"
#include "script_selection.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The search paths of a run, as templates in order. The --root folders
// come first, in the order given: ROOT/?.lua and ROOT/?/init.lua, and
// ROOT/? with c_ending (the base's C module ending, "" for none) for C
// modules. Then --path (or LUA_PATH, or the engine's default) and --cpath.
// C modules are looked for along the environment's or the engine's C path
// only for a base of the packer's own system; for another, only along the
// roots and --cpath.
struct SearchPaths {
    std::vector<std::string> lua;
    std::vector<std::string> c;
};
SearchPaths search_paths(const FollowOptions& follow, const std::vector<std::string>& roots,
                         std::string_view c_ending, bool base_is_own_system);

// Compiles the scripts in order, as compile_scripts does (modules: the C
// modules among them, checked), and behind them every module they require,
// found along the paths, in the order in which they are first required. A
// C module found is checked against the base whose first bytes are
// base_head and joins modules. Yields 0, or 1 once the failure has been
// reported.
int compile_following(PackContext& ctx, std::vector<Script>& scripts, std::vector<CModule>& modules,
                      std::span<const std::uint8_t> base_head, const SearchPaths& paths);
