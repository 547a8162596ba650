// The runtime stub: finds the payload at the end of its own file, makes the
// embedded modules available to require and runs the main script.
// Built twice: as the console build, and with ZEMBLOR_WINDOWED as the
// windowed build, which differs only in its exit statuses and messages.
#include "../payload/payload.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"
#include "loader_chunk.hpp"

#include <lua.hpp>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#ifdef ZEMBLOR_WINDOWED
constexpr bool windowed = true;
#else
constexpr bool windowed = false;
#endif

static lua_State* lua_state;
static payload::PayloadTrailer payload_trailer;

namespace {

int startup_failure()
{
    if (!windowed)
        return 3;
    std::fputs("Unable to run this program; corrupted executable, permission problem or "
               "insufficient memory\r\n",
               stderr);
    return 2;
}

int invalid_payload()
{
    if (windowed)
        return startup_failure();
    std::fprintf(stderr,
                 "Invalid executable ! magic is 0x%016" PRIX64 " and should be 0x%016" PRIX64
                 " or number of scripts embedded <1 (%" PRId32 ")\r\n",
                 payload::magic_value(payload_trailer.magic), payload::magic_value(payload::magic),
                 static_cast<std::int32_t>(payload_trailer.entry_count));
    return 3;
}

int corrupted_directory()
{
    if (windowed)
        return startup_failure();
    std::fputs("Invalid executable ! corrupted module directory\r\n", stderr);
    return 3;
}

// The string form of a value, or a stand-in for values that have none.
std::string text_of(lua_State* L, int index)
{
    const char* text = lua_tostring(L, index);
    if (text != nullptr)
        return text;
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

int script_failure(lua_State* L)
{
    std::fputs(text_of(L, -1).c_str(), stderr);
    return 3;
}

// Message handler of the main run: the error value with a traceback.
int traceback_handler(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    if (lua_pcall(L, 2, 1, 0) != 0) {
        if (windowed) {
            std::puts("Error in error handling !\r");
        } else {
            std::printf("Error in error handling !\r\nE1 : %s\r\nE2 : %s\r\n",
                        text_of(L, -1).c_str(), text_of(L, 1).c_str());
        }
    }
    return 1;
}

using payload::PayloadStatus;

// Reads the trailer and the module directory from the running executable.
PayloadStatus read_payload(std::vector<std::uint8_t>& directory)
{
    platform::File f = platform::open_own_executable();
    if (!f)
        return PayloadStatus::unreadable;
    std::array<std::uint8_t, payload::trailer_size> trailer;
    std::fseek(f.get(), -static_cast<long>(payload::trailer_size), SEEK_END);
    if (std::fread(trailer.data(), 1, trailer.size(), f.get()) != trailer.size())
        return PayloadStatus::unreadable;
    payload_trailer = payload::decode_trailer(trailer);
    if (!payload::trailer_is_valid(payload_trailer))
        return PayloadStatus::invalid;

    long trailer_start = std::ftell(f.get()) - static_cast<long>(payload::trailer_size);
    if (trailer_start < 0 || !payload::directory_fits(payload_trailer, std::uint64_t(trailer_start)))
        return PayloadStatus::corrupted;
    if (std::fseek(f.get(), static_cast<long>(payload_trailer.directory_offset), SEEK_SET) != 0)
        return PayloadStatus::corrupted;
    directory.resize(payload_trailer.directory_size);
    std::size_t count = 0;
    while (count < directory.size()) {
        std::size_t n = std::fread(directory.data() + count, 1, directory.size() - count, f.get());
        if (n < 1)
            break;
        count += n;
    }
    return count == directory.size() ? PayloadStatus::ok : PayloadStatus::corrupted;
}

// Publishes every module as embeddedfiles[name] = chunk location number.
void publish_modules(lua_State* L, const std::vector<payload::ModuleRecord>& modules)
{
    lua_createtable(L, 0, 0);
    for (const auto& module : modules) {
        lua_pushlstring(L, module.name.data(), module.name.size());
        lua_pushnumber(L, chunk_location_number({module.chunk_offset, module.chunk_size}));
        lua_settable(L, -3);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "embeddedfiles");
    lua_pushcclosure(L, loadembed, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadembed");
}

// Runs the loader chunk; a chunk that fails is passed over without a word.
void install_searcher(lua_State* L)
{
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(loader_chunk), loader_chunk_size,
                        "loader.lc") == 0)
        lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
}

void set_arg(lua_State* L, int argc, char** argv)
{
    lua_createtable(L, 0, 0);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "arg");
    lua_settop(L, 0);
}

int exit_status(lua_State* L)
{
    if (windowed && lua_gettop(L) > 0 && lua_isnumber(L, -1))
        return static_cast<int>(lua_tointeger(L, -1));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    lua_state = platform::open_engine();
    if (lua_state == nullptr || !platform::find_own_executable())
        return startup_failure();
    lua_State* L = lua_state;

    std::string main_name;
    std::uint32_t main_offset = 0;
    std::uint32_t main_size = 0;
    {
        std::vector<std::uint8_t> directory;
        switch (read_payload(directory)) {
        case PayloadStatus::ok:
            break;
        case PayloadStatus::unreadable:
            return startup_failure();
        case PayloadStatus::invalid:
            return invalid_payload();
        case PayloadStatus::corrupted:
            return corrupted_directory();
        }
        std::vector<payload::ModuleRecord> modules;
        if (payload::read_directory(directory, payload_trailer.entry_count, modules) !=
            payload::DirectoryStatus::ok)
            return corrupted_directory();
        main_name = modules[0].name;
        main_offset = modules[0].chunk_offset;
        main_size = modules[0].chunk_size;
        publish_modules(L, modules);
    }

    install_searcher(L);
    set_arg(L, argc, argv);
    lua_pushcclosure(L, traceback_handler, 0);
    if (read_embedded_chunk(L, main_name.c_str(), main_offset, main_size) != 0)
        return script_failure(L);
    int nargs = argc > 1 ? argc - 1 : 0;
    for (int i = 1; i <= nargs; i++)
        lua_pushstring(L, argv[i]);
    if (lua_pcall(L, nargs, LUA_MULTRET, -(nargs + 2)) != 0)
        return script_failure(L);
    return exit_status(L);
}
