/*
 * Chooses, by engine, the bytecode require scanner, the default search paths with the variables
 * that override them, and the built-in modules. Any engine but lua54 gets the LuaJIT versions.
 */
#include "engine_follow.hpp"

#include "../engines/engine_defaults.hpp"
#include "require_scan_lua54.hpp"

ScanStatus find_engine_requires(ProgramEngine engine, std::span<const std::uint8_t> dump,
                                std::vector<FoundRequire>& found)
{
    if (engine == ProgramEngine::lua54)
        return find_requires_lua54(dump, found);
    return find_requires(dump, found);
}

EngineSearchDefaults engine_search_defaults(ProgramEngine engine)
{
#if ZEMBLOR_LUA54_ENGINE
    // When ZEMBLOR_LUA54_ENGINE is off, lua54 too gets LuaJIT's defaults and built-ins, but its
    // requires are still scanned as 5.4; the void cast keeps engine used in that build.
    if (engine == ProgramEngine::lua54)
        return {lua54_defaults.path, lua54_defaults.cpath, {"LUA_PATH_5_4", "LUA_PATH"},
                {"LUA_CPATH_5_4", "LUA_CPATH"}};
#endif
    (void)engine;
    return {luajit_defaults.path, luajit_defaults.cpath, {"LUA_PATH"}, {"LUA_CPATH"}};
}

std::vector<std::string> builtin_modules(ProgramEngine engine)
{
#if ZEMBLOR_LUA54_ENGINE
    if (engine == ProgramEngine::lua54)
        return lua54_defaults.builtin_modules();
#endif
    (void)engine;
    return luajit_defaults.builtin_modules();
}
