// What --follow needs of the program's engine: the requires read from its
// dumps, its default search paths and the environment variables that name
// others (LUA_PATH_5_4 before LUA_PATH for 5.4), and its built-in modules.
#pragma once

#include "../options/program_engine.hpp"
#include "require_scan.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

ScanStatus find_engine_requires(ProgramEngine engine, std::span<const std::uint8_t> dump,
                                std::vector<FoundRequire>& found);

struct EngineSearchDefaults {
    std::string path;
    std::string cpath;
    // The variables read, the first that is set counting: LUA_PATH_5_4,
    // LUA_PATH (and the same for the C path).
    std::vector<const char*> path_variables;
    std::vector<const char*> cpath_variables;
};
EngineSearchDefaults engine_search_defaults(ProgramEngine engine);

std::vector<std::string> builtin_modules(ProgramEngine engine);
