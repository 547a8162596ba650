// Built against the packer engine's luaconf.h; the build defines LUA_ROOT
// and LUA_MULTILIB as Debian's luajit is built (PREFIX=/usr,
// MULTILIB=lib/<multiarch>), so the defaults are luajit's own.
#include "engine_paths.hpp"

#include "../platform/own_folder.hpp"

#include <lua.hpp>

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

std::string engine_default_path()
{
    return with_own_folder(LUA_PATH_DEFAULT);
}

std::string engine_default_cpath()
{
    return with_own_folder(LUA_CPATH_DEFAULT);
}
