// The runtime stub: reads the payload at the end of its own file, makes the
// embedded modules available to require and runs the main script.
// Built twice: as the console build, and with ZEMBLOR_WINDOWED as the
// windowed build, which differs only in its exit statuses and messages.
// Carries no C++ library (no exceptions, no std containers): buffers come
// from the C allocator, texts stay on the Lua stack.
#include "../payload/refusals.hpp"
#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"
#include "data_stand_ins.hpp"
#include "embedded_searcher.hpp"
#include "own_payload.hpp"

#include <lua.hpp>

#include <cstdio>

#ifdef ZEMBLOR_WINDOWED
constexpr bool windowed = true;
#else
constexpr bool windowed = false;
#endif

namespace {

// Writes a failure report to the standard error stream. A windowed program
// started with none (from Explorer, a shortcut) shows it in a message box.
void report_failure(const char* report)
{
    if constexpr (windowed) {
        if (platform::show_failure_dialog(report))
            return;
    }
    std::fputs(report, stderr);
}

int startup_failure()
{
    if (!windowed)
        return 3;
    report_failure(payload::refusal::cannot_start);
    return 2;
}

// A payload the stub cannot use: the console stub says why, the windowed
// stub only that it cannot start.
int refused_payload(payload::PayloadStatus status, const payload::PayloadTrailer& trailer)
{
    if (windowed || status == payload::PayloadStatus::unreadable)
        return startup_failure();
    if (status == payload::PayloadStatus::invalid) {
        char refusal[payload::refusal::invalid_trailer_capacity];
        payload::refusal::invalid_trailer(trailer, refusal);
        std::fputs(refusal, stderr);
    } else {
        std::fputs(payload::refusal::corrupted_directory, stderr);
    }
    return 3;
}

// The string form of a value, or a stand-in for values that have none,
// pushed on the stack; valid while the stack holds it.
const char* message_text(lua_State* L, int index)
{
    const char* text = lua_tostring(L, index);
    if (text != nullptr)
        return text;
    return lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, index));
}

int script_failure(lua_State* L)
{
    report_failure(message_text(L, -1));
    return 3;
}

// Message handler of the main run: the error value with a traceback.
int traceback_handler(lua_State* L)
{
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    if (lua_pcall(L, 2, 1, 0) != 0) {
        if (windowed) {
            std::puts("Error in error handling !\r");
        } else {
            int failure = lua_gettop(L);
            const char* e1 = message_text(L, failure);
            const char* e2 = message_text(L, 1);
            std::fputs("Error in error handling !\r\nE1 : ", stdout);
            std::fputs(e1, stdout);
            std::fputs("\r\nE2 : ", stdout);
            std::fputs(e2, stdout);
            std::fputs("\r\n", stdout);
            // The stand-in texts go: the failed call's error value is returned.
            lua_settop(L, failure);
        }
    }
    return 1;
}

void set_arg(lua_State* L, int argc, char** argv)
{
    lua_createtable(L, 0, 0);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "arg");
    lua_settop(L, 0);
}

int exit_status(lua_State* L)
{
    if (windowed && lua_gettop(L) > 0 && lua_isnumber(L, -1))
        return static_cast<int>(lua_tointeger(L, -1));
    return 0;
}

// What the set-up takes and gives back: the program's arguments and its
// payload; the registry's reference to the prepared main run, or the status
// to end with when the main chunk cannot be loaded.
struct SetUp {
    OwnPayload* own;
    int argc;
    char** argv;
    int nargs;
    int run = LUA_NOREF;
    int status = 0;
};

// The main run's values in the order lua_pcall takes them: the traceback
// handler, the main function and the program's arguments without argv[0].
// False when the main chunk cannot be loaded: its message is on top.
bool push_main_run(lua_State* L, const payload::ModuleRecord& main_module, int nargs, char** argv)
{
    lua_pushcclosure(L, traceback_handler, 0);
    // The name ends with the NUL that the directory check found.
    if (read_embedded_chunk(L, main_module.name.data(), main_module.chunk_offset,
                            main_module.chunk_size) != 0)
        return false;
    for (int i = 1; i <= nargs; i++)
        lua_pushstring(L, argv[i]);
    return true;
}

// Everything before the main run, as lua.c's pmain: in a protected call, so
// that memory running out on the way comes back as a status. The main
// run's values go into a table in the registry. The main chunk's own
// protected call stays outside, at the bottom of the stack, where a
// traceback ends with the main chunk.
int set_up(lua_State* L)
{
    SetUp& setup = *static_cast<SetUp*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    publish_modules(L, setup.own->index, setup.own->trailer);
    install_searcher(L);
    serve_data_to_file_calls(L, setup.own->trailer);
    set_arg(L, setup.argc, setup.argv);
    if (!push_main_run(L, *setup.own->index.record(0), setup.nargs, setup.argv)) {
        setup.status = script_failure(L);
        return 0;
    }
    int count = setup.nargs + 2;
    lua_createtable(L, count, 0);
    for (int i = 1; i <= count; i++) {
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, i);
    }
    setup.run = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// Puts the prepared main run on the empty stack. Takes no memory: the
// values exist, and the stack grew to hold them while set_up pushed them.
void take_main_run(lua_State* L, const SetUp& setup)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, setup.run);
    for (int i = 1; i <= setup.nargs + 2; i++)
        lua_rawgeti(L, 1, i);
    lua_remove(L, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    lua_State* L = platform::open_engine();
    if (L == nullptr || !platform::guard_c_modules(L) || !platform::find_own_executable())
        return startup_failure();
    if (!windowed)
        platform::use_utf8_console();

    // The payload stays until the end: the module index and the main
    // script's name point into its directory.
    OwnPayload own;
    payload::PayloadStatus status = read_own_payload(own);
    if (status != payload::PayloadStatus::ok)
        return engine_api::end_state(L, refused_payload(status, own.trailer));
    SetUp setup = {&own, argc, argv, argc > 1 ? argc - 1 : 0};
    if (engine_api::call_protected(L, set_up, &setup) != 0)
        return engine_api::end_state(L, startup_failure());
    lua_gc(L, LUA_GCRESTART, 0);
    if (setup.run == LUA_NOREF)
        return engine_api::end_state(L, setup.status);
    take_main_run(L, setup);
    if (lua_pcall(L, setup.nargs, LUA_MULTRET, 1) != 0)
        return engine_api::end_state(L, script_failure(L));
    return engine_api::end_state(L, exit_status(L));
}
