// A C++ module of the tests that throws and catches C++ exceptions inside
// itself, across frames of its own:
//
//   throwing.catch_it(message)  throws std::runtime_error(message) three
//                               calls deep and returns what was caught:
//                               "caught runtime_error: <message>"
//   throwing.catch_it()         throws an int (42): "caught int 42"
//
// Built with the C++ runtime linked in (-static-libstdc++ -static-libgcc)
// against lua51.dll's import library (scripts/deps/build-windows-c-modules.sh).
#include <lua.hpp>

#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline]] void throw_at(int depth, const char* message)
{
    if (depth > 0)
        throw_at(depth - 1, message);
    else if (message != nullptr)
        throw std::runtime_error(message);
    else
        throw 42;
}

std::string catch_from(const char* message)
{
    try {
        throw_at(3, message);
    } catch (const std::exception& e) {
        return std::string("caught runtime_error: ") + e.what();
    } catch (int n) {
        return "caught int " + std::to_string(n);
    }
    return "nothing thrown";
}

int catch_it(lua_State* L)
{
    const char* message = luaL_optstring(L, 1, nullptr);
    std::string caught = catch_from(message);
    lua_pushlstring(L, caught.data(), caught.size());
    return 1;
}

}  // namespace

extern "C" __declspec(dllexport) int luaopen_throwing(lua_State* L)
{
    lua_newtable(L);
    lua_pushcfunction(L, catch_it);
    lua_setfield(L, -2, "catch_it");
    return 1;
}
