#include "data_file.hpp"

#include "data_reader.hpp"

#include "../platform/engine_api.hpp"
#include "../platform/platform.hpp"

#include <lua.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* const file_type_name = "zemblor.data.file";
constexpr std::uint32_t no_block = 0xFFFFFFFF;
// As luajit: a closure of io.lines carries the file and at most 59 formats.
constexpr int max_lines_values = 60;

struct DataFile {
    DataReader reader;  // its file null once the object is closed
    std::uint8_t* block;  // the current block's bytes
    std::uint32_t block_number;  // no_block when none is current
    std::uint32_t block_length;
    std::uint64_t position;
    std::uint32_t damaged_block;  // no_block unless the last read met one
    bool text;  // read as Windows' C library reads a file in text mode
    bool write_failed;  // since the last read, as the C library's error flag
    const char* name;  // a string the object's environment holds
};

// ---- the object ----

DataFile* to_data_file(lua_State* L, int at)
{
    void* p = lua_touserdata(L, at);
    if (p == nullptr || !lua_getmetatable(L, at))
        return nullptr;
    luaL_getmetatable(L, file_type_name);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same ? static_cast<DataFile*>(p) : nullptr;
}

bool is_open(const DataFile& f)
{
    return f.reader.file != nullptr;
}

// The file a method is called on, open: luajit's messages otherwise.
DataFile& checked_file(lua_State* L)
{
    DataFile* f = to_data_file(L, 1);
    if (f == nullptr)
        engine_api::type_error(L, 1, "FILE*");
    if (!is_open(*f))
        luaL_error(L, "attempt to use a closed file");
    return *f;
}

void close_file(DataFile& f)
{
    close_reader(f.reader);
    f.block = nullptr;
    f.block_number = no_block;
}

// ---- reading ----

// Makes the block that holds the position current. False at the end, or
// when the block is damaged (damaged_block then names it).
bool fill(DataFile& f)
{
    if (f.position >= f.reader.record.size)
        return false;
    auto i = static_cast<std::uint32_t>(f.position / f.reader.head.block_size);
    if (i == f.block_number)
        return true;
    f.block_number = no_block;
    if (!load_block(f.reader, i, f.block, f.block_length)) {
        f.damaged_block = i;
        return false;
    }
    f.block_number = i;
    return true;
}

// The bytes from the position to the end of the current block.
std::span<const std::uint8_t> rest_of_block(const DataFile& f)
{
    auto at = static_cast<std::size_t>(f.position - std::uint64_t(f.block_number) * f.reader.head.block_size);
    return {f.block + at, f.block_length - at};
}

// The next bytes the program reads: length bytes that stand for raw bytes
// of the file. In text mode (Windows' C library's, for a file opened
// without "b"), "\r\n" reads as "\n" and a Ctrl-Z ends the file. Empty at
// the end.
struct Piece {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t raw;
};

const std::uint8_t newline = '\n';
const std::uint8_t carriage_return = '\r';
constexpr std::uint8_t control_z = 0x1A;

// Whether the byte after the position is "\n", in this block or the next.
bool newline_follows(DataFile& f)
{
    std::span<const std::uint8_t> rest = rest_of_block(f);
    if (rest.size() > 1)
        return rest[1] == '\n';
    f.position++;
    bool follows = fill(f) && rest_of_block(f)[0] == '\n';
    f.position--;
    return follows;
}

Piece next_piece(DataFile& f)
{
    if (!fill(f))
        return {nullptr, 0, 0};
    std::span<const std::uint8_t> rest = rest_of_block(f);
    if (!f.text)
        return {rest.data(), rest.size(), rest.size()};
    if (rest[0] == control_z)
        return {nullptr, 0, 0};
    if (rest[0] == '\r')
        return newline_follows(f) ? Piece{&newline, 1, 2} : Piece{&carriage_return, 1, 1};
    std::size_t n = 1;
    while (n < rest.size() && rest[n] != '\r' && rest[n] != control_z)
        n++;
    return {rest.data(), n, n};
}

// Moves the position past the first count bytes of the piece.
void take_from(DataFile& f, const Piece& piece, std::size_t count)
{
    f.position += count == piece.length ? piece.raw : count;
}

// Adds up to count bytes from the position; the number added.
std::uint64_t add_bytes(DataFile& f, luaL_Buffer& b, std::uint64_t count)
{
    std::uint64_t added = 0;
    while (added < count) {
        Piece piece = next_piece(f);
        if (piece.length == 0)
            break;
        std::size_t n = piece.length;
        if (n > count - added)
            n = static_cast<std::size_t>(count - added);
        luaL_addlstring(&b, reinterpret_cast<const char*>(piece.bytes), n);
        take_from(f, piece, n);
        added += n;
    }
    return added;
}

// Pushes the next line, without its "\n" when chop; false when nothing
// was left to read.
bool read_line(lua_State* L, DataFile& f, bool chop)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    bool any = false;
    for (;;) {
        Piece piece = next_piece(f);
        if (piece.length == 0)
            break;
        any = true;
        const void* end = std::memchr(piece.bytes, '\n', piece.length);
        std::size_t n = end == nullptr ? piece.length : static_cast<const std::uint8_t*>(end) - piece.bytes + 1;
        luaL_addlstring(&b, reinterpret_cast<const char*>(piece.bytes), end != nullptr && chop ? n - 1 : n);
        take_from(f, piece, n);
        if (end != nullptr)
            break;
    }
    luaL_pushresult(&b);
    return any;
}

bool read_length(lua_State* L, DataFile& f, std::uint32_t length)
{
    if (length == 0) {
        lua_pushliteral(L, "");
        return next_piece(f).length != 0;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    std::uint64_t added = add_bytes(f, b, length);
    luaL_pushresult(&b);
    return added > 0;
}

void read_all(lua_State* L, DataFile& f)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    add_bytes(f, b, ~std::uint64_t(0));
    luaL_pushresult(&b);
}

// ---- numbers, as the C library's scanf reads "%lf" ----

int peek(DataFile& f)
{
    Piece piece = next_piece(f);
    return piece.length != 0 ? piece.bytes[0] : -1;
}

void skip_one(DataFile& f)
{
    take_from(f, next_piece(f), 1);
}

struct NumberText {
    char text[200];
    std::size_t length = 0;
};

// Takes the next character into the text when it is one of set (letters
// compared regardless of case).
bool take(DataFile& f, NumberText& t, const char* set)
{
    int c = peek(f);
    if (c <= 0 || std::strchr(set, std::tolower(c)) == nullptr || t.length + 1 >= sizeof t.text)
        return false;
    t.text[t.length++] = static_cast<char>(c);
    skip_one(f);
    return true;
}

bool take_word(DataFile& f, NumberText& t, const char* word)
{
    for (; *word != '\0'; word++) {
        char one[2] = {*word, '\0'};
        if (!take(f, t, one))
            return false;
    }
    return true;
}

// The longest start of the file at the position that can begin a number
// goes into the text: a sign, then "inf"/"infinity", "nan", hexadecimal
// ("0x", digits, point, "p" exponent) or decimal digits, point and "e"
// exponent.
void take_number(DataFile& f, NumberText& t)
{
    take(f, t, "+-");
    int c = std::tolower(peek(f));
    if (c == 'i') {
        if (take_word(f, t, "inf") && std::tolower(peek(f)) == 'i')
            take_word(f, t, "inity");
        return;
    }
    if (c == 'n') {
        if (take_word(f, t, "nan") && take(f, t, "(")) {
            while (take(f, t, "abcdefghijklmnopqrstuvwxyz0123456789_")) {
            }
            take(f, t, ")");
        }
        return;
    }
    const char* digits = "0123456789";
    const char* exponent = "e";
    if (take(f, t, "0") && take(f, t, "x")) {
        digits = "0123456789abcdef";
        exponent = "p";
    }
    while (take(f, t, digits)) {
    }
    if (take(f, t, "."))
        while (take(f, t, digits)) {
        }
    if (take(f, t, exponent)) {
        take(f, t, "+-");
        while (take(f, t, "0123456789")) {
        }
    }
}

bool read_number(lua_State* L, DataFile& f)
{
    while (peek(f) > 0 && std::isspace(peek(f)))
        skip_one(f);
    NumberText t;
    take_number(f, t);
    t.text[t.length] = '\0';
    char* end = nullptr;
    double value = std::strtod(t.text, &end);
    if (t.length == 0 || end != t.text + t.length) {
        lua_pushnil(L);
        return false;
    }
    engine_api::push_read_number(L, t.text, value);
    return true;
}

// ---- what the methods and the default files share ----

// nil, the message of a damaged block, and the number of an I/O error.
int push_damaged(lua_State* L, const DataFile& f)
{
    lua_pushnil(L);
    lua_pushfstring(L, "%s: data file block %d is damaged", f.name, static_cast<int>(f.damaged_block));
    lua_pushinteger(L, EIO);
    return 3;
}

// Reads by the formats at first and above, as luajit's read: one result
// per format, up to the first that finds nothing, which gives nil.
int read_formats(lua_State* L, DataFile& f, int first)
{
    int count = lua_gettop(L) - first + 1;
    f.damaged_block = no_block;
    f.write_failed = false;
    bool ok = true;
    int n = first;
    if (count <= 0) {
        ok = read_line(L, f, true);
        n++;
    } else {
        luaL_checkstack(L, count + LUA_MINSTACK, "too many arguments");
        for (; count-- > 0 && ok; n++) {
            int type = lua_type(L, n);
            if (type == LUA_TSTRING) {
                const char* p = lua_tostring(L, n);
                if (p[0] == '*')
                    p++;
                if (p[0] == 'n')
                    ok = read_number(L, f);
                else if (p[0] == 'l' || p[0] == 'L')
                    ok = read_line(L, f, p[0] == 'l');
                else if (p[0] == 'a')
                    read_all(L, f);
                else
                    luaL_argerror(L, n, "invalid format");
            } else if (type == LUA_TNUMBER) {
                ok = read_length(L, f, static_cast<std::uint32_t>(luaL_checkinteger(L, n)));
            } else {
                luaL_argerror(L, n, "invalid option");
            }
        }
    }
    if (f.damaged_block != no_block)
        return push_damaged(L, f);
    if (!ok) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return n - first;
}

// nil, the C library's message of a file not open for writing, its number.
int push_not_writable(lua_State* L)
{
    lua_pushnil(L);
    lua_pushstring(L, std::strerror(EBADF));
    lua_pushinteger(L, EBADF);
    return 3;
}

// Writes the values at first and above, as luajit's write on a file open
// for reading: strings and numbers only; nothing written but nothing, and
// luajit's failure for the rest.
int write_values(lua_State* L, DataFile& f, int first)
{
    bool written = true;
    for (int i = first; i <= lua_gettop(L); i++) {
        int type = lua_type(L, i);
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            engine_api::type_error(L, i, "string");
        std::size_t length = 0;
        lua_tolstring(L, i, &length);
        written = written && length == 0;
    }
    if (written) {
        lua_pushboolean(L, 1);
        return 1;
    }
    f.write_failed = true;
    return push_not_writable(L);
}

// An option of a list, at n; def when absent (unless def is -1).
int check_option(lua_State* L, int n, int def, const char* const list[])
{
    if (def >= 0 && lua_isnoneornil(L, n))
        return def;
    const char* s = luaL_checkstring(L, n);
    for (int i = 0; list[i] != nullptr; i++)
        if (std::strcmp(list[i], s) == 0)
            return i;
    return luaL_argerror(L, n, lua_pushfstring(L, "invalid option '%s'", s));
}

// ---- lines ----

// The step of a lines closure. Upvalues: the file, whether it closes at
// the end, the formats.
int lines_step(lua_State* L)
{
    DataFile* f = to_data_file(L, lua_upvalueindex(1));
    if (!is_open(*f))
        return luaL_error(L, "attempt to use a closed file");
    lua_settop(L, 0);
    int formats = 0;
    while (!lua_isnone(L, lua_upvalueindex(3 + formats)))
        formats++;
    luaL_checkstack(L, formats, "too many arguments");
    for (int i = 0; i < formats; i++)
        lua_pushvalue(L, lua_upvalueindex(3 + i));
    int n = read_formats(L, *f, 1);
    if (f->damaged_block != no_block)
        return luaL_error(L, "%s", lua_tostring(L, -2));
    // As luajit: the first value on the stack, a format if any was given.
    if (lua_isnil(L, 1) && lua_toboolean(L, lua_upvalueindex(2))) {
        close_file(*f);
        return 0;
    }
    return n;
}

// A lines closure over the file at 1 with the formats at first and above.
int push_lines(lua_State* L, bool close_at_end, int first)
{
    int formats = lua_gettop(L) - first + 1;
    if (formats < 0)
        formats = 0;
    if (formats + 1 > max_lines_values)
        return luaL_error(L, "too many results to unpack");
    lua_pushvalue(L, 1);
    lua_pushboolean(L, close_at_end);
    for (int i = 0; i < formats; i++)
        lua_pushvalue(L, first + i);
    lua_pushcclosure(L, lines_step, 2 + formats);
    return 1;
}

// ---- the methods ----

int file_read(lua_State* L)
{
    return read_formats(L, checked_file(L), 2);
}

int file_lines(lua_State* L)
{
    checked_file(L);
    return push_lines(L, false, 2);
}

int file_write(lua_State* L)
{
    return write_values(L, checked_file(L), 2);
}

int file_flush(lua_State* L)
{
    checked_file(L);
    lua_pushboolean(L, 1);
    return 1;
}

int file_setvbuf(lua_State* L)
{
    static const char* const modes[] = {"full", "line", "no", nullptr};
    checked_file(L);
    check_option(L, 2, -1, modes);
    luaL_optinteger(L, 3, 0);
    lua_pushboolean(L, 1);
    return 1;
}

int file_seek(lua_State* L)
{
    static const char* const bases[] = {"set", "cur", "end", nullptr};
    DataFile& f = checked_file(L);
    int base = check_option(L, 2, 1, bases);
    std::int64_t offset = 0;
    if (lua_type(L, 3) == LUA_TNUMBER)
        offset = static_cast<std::int64_t>(lua_tonumber(L, 3));
    else if (!lua_isnoneornil(L, 3))
        engine_api::type_error(L, 3, "number");
    std::int64_t from = base == 0 ? 0
                        : base == 1 ? static_cast<std::int64_t>(f.position)
                                    : static_cast<std::int64_t>(f.reader.record.size);
    if (from + offset < 0) {
        lua_pushnil(L);
        lua_pushstring(L, std::strerror(EINVAL));
        lua_pushinteger(L, EINVAL);
        return 3;
    }
    f.position = static_cast<std::uint64_t>(from + offset);
    engine_api::push_file_count(L, f.position);
    return 1;
}

// close(): as luajit's, the default output when called with nothing.
int file_close(lua_State* L)
{
    if (lua_gettop(L) == 0) {
        lua_getglobal(L, "io");
        lua_getfield(L, -1, "close");
        lua_call(L, 0, LUA_MULTRET);
        return lua_gettop(L) - 1;
    }
    DataFile& f = checked_file(L);
    close_file(f);
    if (f.write_failed && platform::data_close_reports_failed_write())
        return push_not_writable(L);
    lua_pushboolean(L, 1);
    return 1;
}

int file_gc(lua_State* L)
{
    DataFile* f = to_data_file(L, 1);
    if (f != nullptr)
        close_file(*f);
    return 0;
}

int file_tostring(lua_State* L)
{
    DataFile* f = to_data_file(L, 1);
    if (f == nullptr)
        return engine_api::type_error(L, 1, "FILE*");
    if (is_open(*f))
        lua_pushfstring(L, "file (%p)", static_cast<void*>(f));
    else
        lua_pushliteral(L, "file (closed)");
    return 1;
}

// The metatable of the file objects, made at the first open: its own
// __index, as luajit's.
void push_file_metatable(lua_State* L)
{
    if (!luaL_newmetatable(L, file_type_name))
        return;
    const luaL_Reg methods[] = {
        {"close", file_close},     {"read", file_read},   {"write", file_write},
        {"flush", file_flush},     {"seek", file_seek},   {"setvbuf", file_setvbuf},
        {"lines", file_lines},     {"__gc", file_gc},     {"__tostring", file_tostring},
        {nullptr, nullptr}};
    for (const luaL_Reg* m = methods; m->name != nullptr; m++) {
        lua_pushcfunction(L, m->func);
        lua_setfield(L, -2, m->name);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
}

// ---- the calls of zemblor.data's wrappers ----

// lines(file, close_at_end, formats...): a lines closure.
int data_lines(lua_State* L)
{
    if (to_data_file(L, 1) == nullptr)
        return engine_api::type_error(L, 1, "FILE*");
    bool close_at_end = lua_toboolean(L, 2) != 0;
    lua_remove(L, 2);
    return push_lines(L, close_at_end, 2);
}

// file_type(value): "file" or "closed file" for a file object, else nil.
int data_file_type(lua_State* L)
{
    DataFile* f = to_data_file(L, 1);
    if (f == nullptr)
        lua_pushnil(L);
    else if (is_open(*f))
        lua_pushliteral(L, "file");
    else
        lua_pushliteral(L, "closed file");
    return 1;
}

// make_default(file, which, set, stand_in): makes the open file object the
// default input or output (which), luajit's own set to stand_in by set.
int data_make_default(lua_State* L)
{
    DataFile* f = to_data_file(L, 1);
    if (f == nullptr)
        return engine_api::type_error(L, 1, "FILE*");
    if (!is_open(*f))
        return luaL_error(L, "attempt to use a closed file");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 1);
    lua_settable(L, -3);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    lua_call(L, 1, 0);
    lua_settop(L, 1);
    return 1;
}

// The file object standing as the default input or output, open.
DataFile& default_file(lua_State* L, const char* which)
{
    lua_getfield(L, lua_upvalueindex(1), which);
    DataFile* f = to_data_file(L, -1);
    lua_pop(L, 1);
    if (f == nullptr || !is_open(*f))
        luaL_error(L, "standard file is closed");
    return *f;
}

int data_read_default(lua_State* L)
{
    return read_formats(L, default_file(L, "input"), 1);
}

int data_write_default(lua_State* L)
{
    return write_values(L, default_file(L, "output"), 1);
}

int data_flush_default(lua_State* L)
{
    default_file(L, "output");
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

int push_data_file(lua_State* L, const payload::DataHead& head, std::uint32_t limit,
                   const payload::DataRecord& record, const char* name, bool text)
{
    auto* f = static_cast<DataFile*>(lua_newuserdata(L, sizeof(DataFile)));
    *f = DataFile{};
    f->block_number = no_block;
    f->damaged_block = no_block;
    f->text = text;
    int at = lua_gettop(L);
    push_file_metatable(L);
    lua_setmetatable(L, at);
    lua_createtable(L, 4, 0);
    engine_api::set_user_table(L, at);
    f->block = static_cast<std::uint8_t*>(held_by(L, at, 3, head.block_size));
    engine_api::push_user_table(L, at);
    lua_pushstring(L, name);
    f->name = lua_tostring(L, -1);
    lua_rawseti(L, -2, 4);
    lua_pop(L, 1);
    if (!open_reader(L, at, head, limit, record, f->reader)) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: cannot be read", name);
        return 2;
    }
    return 1;
}

void add_data_file_calls(lua_State* L, int core_at)
{
    lua_pushcfunction(L, data_lines);
    lua_setfield(L, core_at, "lines");
    lua_pushcfunction(L, data_file_type);
    lua_setfield(L, core_at, "file_type");
    lua_pushcfunction(L, file_close);
    lua_setfield(L, core_at, "close_file");
    lua_createtable(L, 0, 2);  // the defaults
    const luaL_Reg calls[] = {{"make_default", data_make_default},
                              {"read_default", data_read_default},
                              {"write_default", data_write_default},
                              {"flush_default", data_flush_default},
                              {nullptr, nullptr}};
    for (const luaL_Reg* c = calls; c->name != nullptr; c++) {
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, c->func, 1);
        lua_setfield(L, core_at, c->name);
    }
    lua_setfield(L, core_at, "defaults");
}
