// The runtime stub: finds the payload at the end of its own file, makes the
// embedded modules available to require and runs the main script.
// Built twice: as the console build, and with ZEMBLOR_WINDOWED as the
// windowed build, which differs only in its exit statuses and messages.
// Carries no C++ library (no exceptions, no std containers): buffers come
// from the C allocator, texts stay on the Lua stack.
#include "../payload/payload.hpp"
#include "../payload/payload_end.hpp"
#include "../platform/platform.hpp"
#include "chunk_loading.hpp"
#include "embedded_libraries.hpp"
#include "loader_chunk.hpp"
#include "module_index.hpp"

#include <lua.hpp>

#include <cstdio>

#ifdef ZEMBLOR_WINDOWED
constexpr bool windowed = true;
#else
constexpr bool windowed = false;
#endif

// Windows programs are signed by appending a certificate table.
#ifdef _WIN32
constexpr bool signed_programs = true;
#else
constexpr bool signed_programs = false;
#endif

static lua_State* lua_state;
static payload::PayloadTrailer payload_trailer;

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
    report_failure("Unable to run this program; corrupted executable, permission problem or "
                   "insufficient memory\r\n");
    return 2;
}

// The numbers of the report below, written without the printf family: on
// Windows that would bring a second formatter of its own into the stubs.
void put_hex64(std::uint64_t value)
{
    char digits[17];
    for (int i = 15; i >= 0; i--) {
        digits[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    digits[16] = '\0';
    std::fputs(digits, stderr);
}

void put_decimal(std::int32_t value)
{
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    std::fputs(p, stderr);
}

int invalid_payload()
{
    if (windowed)
        return startup_failure();
    std::fputs("Invalid executable ! magic is 0x", stderr);
    put_hex64(payload::magic_value(payload_trailer.magic));
    std::fputs(" and should be 0x", stderr);
    put_hex64(payload::magic_value(payload::magic));
    std::fputs(" or number of scripts embedded <1 (", stderr);
    put_decimal(static_cast<std::int32_t>(payload_trailer.entry_count));
    std::fputs(")\r\n", stderr);
    return 3;
}

int corrupted_directory()
{
    if (windowed)
        return startup_failure();
    std::fputs("Invalid executable ! corrupted module directory\r\n", stderr);
    return 3;
}

// The string form of a value, or a stand-in for values that have none,
// pushed on the stack; valid while the stack holds it.
const char* text_of(lua_State* L, int index)
{
    const char* text = lua_tostring(L, index);
    if (text != nullptr)
        return text;
    return lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, index));
}

int script_failure(lua_State* L)
{
    report_failure(text_of(L, -1));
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
            int failure = lua_gettop(L);
            const char* e1 = text_of(L, failure);
            const char* e2 = text_of(L, 1);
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

using payload::PayloadStatus;

bool read_own_file(void* file, std::uint64_t offset, std::span<std::uint8_t> out)
{
    auto* f = static_cast<std::FILE*>(file);
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), f) == out.size();
}

// Where the payload ends: at the end of the file, or, in a signed Windows
// program, before the certificate table. False when the file cannot be read.
bool find_payload_end(std::FILE* f, long& end)
{
    if (std::fseek(f, 0, SEEK_END) != 0 || (end = std::ftell(f)) < 0)
        return false;
    if (!signed_programs)
        return true;
    std::uint64_t payload_end = 0;
    if (!payload::find_payload_end(f, read_own_file, std::uint64_t(end), payload_end))
        return false;
    end = static_cast<long>(payload_end);
    return true;
}

// Reads the trailer and the module directory from the running executable.
PayloadStatus read_payload(HeapBuffer& directory)
{
    platform::File f = platform::open_own_executable();
    if (!f)
        return PayloadStatus::unreadable;
    long end = 0;
    if (!find_payload_end(f.get(), end) || end < static_cast<long>(payload::trailer_size))
        return PayloadStatus::unreadable;
    long trailer_start = end - static_cast<long>(payload::trailer_size);
    std::array<std::uint8_t, payload::trailer_size> trailer;
    if (std::fseek(f.get(), trailer_start, SEEK_SET) != 0 ||
        std::fread(trailer.data(), 1, trailer.size(), f.get()) != trailer.size())
        return PayloadStatus::unreadable;
    payload_trailer = payload::decode_trailer(trailer);
    if (!payload::trailer_is_valid(payload_trailer))
        return PayloadStatus::invalid;

    if (!payload::directory_fits(payload_trailer, std::uint64_t(trailer_start)))
        return PayloadStatus::corrupted;
    if (std::fseek(f.get(), static_cast<long>(payload_trailer.directory_offset), SEEK_SET) != 0)
        return PayloadStatus::corrupted;
    directory = allocate_buffer(payload_trailer.directory_size);
    if (!directory)
        return PayloadStatus::unreadable;
    std::size_t count = 0;
    while (count < payload_trailer.directory_size) {
        std::size_t n = std::fread(directory.get() + count, 1,
                                   payload_trailer.directory_size - count, f.get());
        if (n < 1)
            break;
        count += n;
    }
    return count == payload_trailer.directory_size ? PayloadStatus::ok : PayloadStatus::corrupted;
}

// __index of embeddedfiles, with the module index as its upvalue: the
// chunk location number of the module of that name, or nil (for a C
// module, of the library that has its opener: resolve_module). Names
// become Lua strings only when they are asked for.
int embedded_module(lua_State* L)
{
    const auto* index = static_cast<const ModuleIndex*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::size_t length = 0;
    const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    const payload::ModuleRecord* module =
        name != nullptr ? resolve_module(L, *index, {name, length}) : nullptr;
    if (module == nullptr)
        lua_pushnil(L);
    else
        lua_pushnumber(L, chunk_location_number({module->chunk_offset, module->chunk_size}));
    return 1;
}

// Publishes the modules of the directory as the table embeddedfiles, which
// gives the chunk location number of every module's name (the later entry
// for a name listed twice), and notes the first, the main script, in
// main_module. The table holds no entry itself: its __index looks names up
// in index, which must live as long as the Lua state is used. Yields
// corrupted when the directory contradicts itself.
IndexStatus publish_modules(lua_State* L, std::span<const std::uint8_t> directory,
                            ModuleIndex& index, payload::ModuleRecord& main_module)
{
    IndexStatus status = index_modules(directory, payload_trailer.entry_count, index);
    if (status != IndexStatus::ok)
        return status;
    main_module = *index.record(0);
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, &index);
    lua_pushcclosure(L, embedded_module, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_GLOBALSINDEX, "embeddedfiles");
    lua_pushlightuserdata(L, &index);
    lua_pushcclosure(L, loadembed, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadembed");
    return IndexStatus::ok;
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
    if (lua_state == nullptr || !platform::guard_c_modules(lua_state) ||
        !platform::find_own_executable())
        return startup_failure();
    lua_State* L = lua_state;
    if (!windowed)
        platform::use_utf8_console();

    // The directory stays until the end: the main script's name and the
    // module index point into it.
    HeapBuffer directory;
    ModuleIndex index;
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
    payload::ModuleRecord main_module{};
    switch (publish_modules(L, {directory.get(), payload_trailer.directory_size}, index, main_module)) {
    case IndexStatus::ok:
        break;
    case IndexStatus::corrupted:
        return corrupted_directory();
    case IndexStatus::no_memory:
        return startup_failure();
    }

    install_searcher(L);
    set_arg(L, argc, argv);
    lua_pushcclosure(L, traceback_handler, 0);
    // The name ends with the NUL that the directory check found.
    if (read_embedded_chunk(L, main_module.name.data(), main_module.chunk_offset,
                            main_module.chunk_size) != 0)
        return script_failure(L);
    int nargs = argc > 1 ? argc - 1 : 0;
    for (int i = 1; i <= nargs; i++)
        lua_pushstring(L, argv[i]);
    if (lua_pcall(L, nargs, LUA_MULTRET, -(nargs + 2)) != 0)
        return script_failure(L);
    return exit_status(L);
}
