#include "engine_follow.hpp"

#include "../../platform/own_folder.hpp"
#include "../engines/engine_defaults.hpp"
#include "require_scan_lua54.hpp"

ScanStatus find_engine_requires(ProgramEngine engine, std::span<const std::uint8_t> dump,
                                std::vector<FoundRequire>& found)
{
    if (engine == ProgramEngine::lua54)
        return find_requires_lua54(dump, found);
    return find_requires(dump, found);
}

namespace {

// On Windows, every "!" of a search path text becomes the packer's own
// folder, as the engine does to its program's paths; elsewhere the text as
// it is.
std::string with_own_folder(std::string text)
{
#ifdef _WIN32
    auto folder = platform::own_folder();
    if (!folder)
        return text;
    std::string result;
    for (char c : text) {
        if (c == '!')
            result += *folder;
        else
            result += c;
    }
    return result;
#else
    return text;
#endif
}

}  // namespace

EngineSearchDefaults engine_search_defaults(ProgramEngine engine)
{
#if ZEMBLOR_LUA54_ENGINE
    if (engine == ProgramEngine::lua54)
        return {with_own_folder(lua54_defaults.path), with_own_folder(lua54_defaults.cpath),
                {"LUA_PATH_5_4", "LUA_PATH"}, {"LUA_CPATH_5_4", "LUA_CPATH"}};
#endif
    (void)engine;
    return {with_own_folder(luajit_defaults.path), with_own_folder(luajit_defaults.cpath), {"LUA_PATH"},
            {"LUA_CPATH"}};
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
