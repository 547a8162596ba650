// The requires found in Lua 5.4's bytecode, compiled by the packer's own
// 5.4 engine. Upvalues are not followed in 5.4's code: a local copy of
// require used in an inner function is not taken for the global one.
#include "packer/engines/compile_engine.hpp"
#include "packer/inputs/require_scan_lua54.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

// The Lua 5.4 engine object, given with external linkage so that its definition is linked in from
// elsewhere.
extern const CompileEngine lua54_engine;

namespace fs = std::filesystem;

namespace {

// The fields of a FoundRequire that the rows compare, with defaulted equality so that whole lists
// can be compared.
struct Want {
    RequireKind kind;
    std::string name;
    std::uint32_t line;
    bool operator==(const Want&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Want& w)
{
    // Indexed by the enum's value, so this array has to follow RequireKind's order.
    const char* kinds[] = {"constant", "prefix", "computed"};
    return out << kinds[static_cast<int>(w.kind)] << " '" << w.name << "' line " << w.line;
}

// The dump with debug information, as --follow reads it.
std::string compile(const std::string& source)
{
    // The process id in the file name keeps test processes running at once from sharing one file.
    fs::path file = fs::temp_directory_path() / ("zemblor-require-scan-54-" + std::to_string(getpid()) + ".lua");
    std::ofstream(file, std::ios::binary) << source;
    std::string full;
    lua_State* L = lua54_engine.open();
    EXPECT_NE(L, nullptr);
    // Remembers the stack top, so restore can drop whatever compile leaves on the stack before the
    // state is closed.
    const int top = lua54_engine.top(L);
    const char* text = nullptr;
    std::size_t length = 0;
    // true asks for the dump with debug information, which carries the line numbers the rows
    // expect; on failure, text carries the engine's message into the test's output.
    EXPECT_EQ(lua54_engine.compile(L, file.string().c_str(), true, &text, &length, &full), compile_ok) << text;
    lua54_engine.restore(L, top);
    lua54_engine.close(L);
    fs::remove(file);
    return full;
}

std::vector<Want> scan(const std::string& dump)
{
    std::vector<FoundRequire> found;
    // The dump is scanned as a span of bytes; each find is copied into a Want so that the lists
    // compare in order.
    EXPECT_EQ(find_requires_lua54({reinterpret_cast<const std::uint8_t*>(dump.data()), dump.size()}, found),
              ScanStatus::ok);
    std::vector<Want> wants;
    for (const auto& f : found)
        wants.push_back({f.kind, f.name, f.line});
    return wants;
}

}  // namespace

TEST(RequireScanLua54, FindsTheRequiresOfTheCode)
{
    using K = RequireKind;
    struct Row {
        const char* what;
        std::string source;
        std::vector<Want> found;
    };
    // Each row's finds must come back in this exact order; a prefix find keeps the constant start
    // of a name, and a computed find has an empty name.
    const std::vector<Row> rows = {
        {"every constant form",
         "local a = require 'a'\nlocal b = require(\"b\")\nlocal c = require [[c]]\n"
         "local ok, d = pcall(require, 'd')\nrequire 'e.f'\n",
         {{K::constant, "a", 1}, {K::constant, "b", 2}, {K::constant, "c", 3}, {K::constant, "d", 4},
          {K::constant, "e.f", 5}}},
        {"strings and comments are no code",
         "local s = \"require 'x'\"\n-- require 'y'\n--[[ require('z') ]]\nprint(s)\n", {}},
        {"a local named require is not the global one",
         "local require = my_loader\nrequire 'z'\nlocal function f(require) return require 'w' end\n", {}},
        {"an upvalue named require neither",
         "local require = my_loader\nlocal function f() return require 'u' end\n", {}},
        {"a field named require neither", "local x = obj.require 'm'\nobj:require('n')\n", {}},
        {"a local copy of the global require is the global one, past a join of paths",
         "local require = require\nrequire 'm'\nif x then y() end\nrequire 'after.join'\n",
         {{K::constant, "m", 2}, {K::constant, "after.join", 4}}},
        {"the globals taken from the global table",
         "local _G = _G\nlocal ok, lfs = _G.pcall(_G.require, 'lfs')\n_G.require 'g'\nlocal r = _G.require\nr 'h'\n",
         {{K::constant, "lfs", 2}, {K::constant, "g", 3}, {K::constant, "h", 5}}},
        {"fields of any other table are not",
         "local _G = { require = my_loader }\n_G.require 'x'\nlocal t = _G\nt = obj\nt.require 'y'\n"
         "_G.pcall(my.require, 'z')\nlocal g = _G\ng.load 'w'\n",
         {}},
        {"a register a loop writes is unknown at its head",
         "local r = require\nwhile x do\n  r 'm'\n  r = print\nend\n", {}},
        {"a constant prefix and a computed rest",
         "local h = require('app.plugins.' .. name)\nlocal ok, t = pcall(require, 'p.' .. n)\n"
         "local x = require('a' .. 'b.' .. n .. '.c')\n",
         {{K::prefix, "app.plugins.", 1}, {K::prefix, "p.", 2}, {K::prefix, "ab.", 3}}},
        {"constants joined are a constant", "require('a' .. '.b')\n", {{K::constant, "a.b", 1}}},
        {"other computed names",
         "require(name)\nrequire(cond and 'a' or 'b')\nrequire()\npcall(require, n)\nrequire(f())\n"
         "require(n .. '.x')\n",
         {{K::computed, "", 1}, {K::computed, "", 2}, {K::computed, "", 3}, {K::computed, "", 4},
          {K::computed, "", 5}, {K::computed, "", 6}}},
        {"pcall of anything else is no require", "pcall(print, 'x')\npcall(f, 'y')\n", {}},
        {"tail calls, results called, extra arguments",
         "require 'busted.runner'({ standalone = false })\nlocal x = require('m', 1)\nreturn require 't'\n",
         {{K::constant, "busted.runner", 1}, {K::constant, "m", 2}, {K::constant, "t", 3}}},
        {"inner functions in the order of their lines",
         "local a = require 'first'\nlocal function f()\n  return require 'inner'\nend\n"
         "local t = { g = function() return require 'second' end }\nrequire 'last'\n",
         {{K::constant, "first", 1}, {K::constant, "inner", 3}, {K::constant, "second", 5},
          {K::constant, "last", 6}}},
        {"a value that reaches a call along two paths that disagree is unknown",
         "local name = 'a'\nif x then name = 'b' end\nrequire(name)\n"
         "for i = 1, 2 do require 'in.loop' end\n",
         {{K::computed, "", 3}, {K::constant, "in.loop", 4}}},
        {"registers overwritten in between",
         "local r = require\nr = print\nr 'not'\nlocal s = 'x'\ns = s:upper()\nrequire(s)\n",
         {{K::computed, "", 6}}},
        {"5.4's own syntax around the calls",
         "local json <const> = require 'cjson'\ndo local f <close> = nil end\nlocal n = 7 // 2 | 1\n"
         "goto done\nrequire 'skipped.but.read'\n::done::\nreturn require('end')\n",
         {{K::constant, "cjson", 1}, {K::constant, "skipped.but.read", 5}, {K::constant, "end", 7}}},
    };
    // Every row goes through the real compiler, so the scan is tested on the bytecode that 5.4
    // actually emits.
    for (const auto& row : rows)
        EXPECT_EQ(scan(compile(row.source)), row.found) << row.what;
}

TEST(RequireScanLua54, ManyRegistersAndLongFunctions)
{
    // Registers near the top of a frame, and lines far apart: absolute line
    // records among the relative ones.
    std::string source;
    // 190 locals push the require's registers near the top of the frame.
    for (int i = 0; i < 190; i++)
        source += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    source += "local m = require 'high.register'\n";
    source += std::string(70000, '\n');
    source += "require 'far.down'\n";
    EXPECT_EQ(scan(compile(source)), (std::vector<Want>{{RequireKind::constant, "high.register", 191},
                                                        {RequireKind::constant, "far.down", 70192}}));
}

TEST(RequireScanLua54, RefusesWhatIsNoWholeDump)
{
    // The table mixes integer, string, float and large integer constants, and the returned
    // function adds a nested prototype, so the cuts below fall inside many kinds of record.
    const std::string dump = compile("local a = require 'a'\nlocal t = { x = 1, 2, 'y', n = 1.5, m = 1 << 40 }\n"
                                     "return function() return t end\n");
    std::vector<FoundRequire> found;
    // Every proper prefix, the empty one included, must be refused.
    for (std::size_t cut = 0; cut < dump.size(); cut++) {
        auto bytes = reinterpret_cast<const std::uint8_t*>(dump.data());
        EXPECT_NE(find_requires_lua54({bytes, cut}, found), ScanStatus::ok) << "cut at " << cut;
    }
    // One extra byte after a whole dump is malformed, not ignored.
    std::string longer = dump + "x";
    EXPECT_EQ(find_requires_lua54({reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size()}, found),
              ScanStatus::malformed);
    // Source text is told apart from bytecode by its first bytes.
    const std::string source = "require 'a'";
    EXPECT_EQ(find_requires_lua54({reinterpret_cast<const std::uint8_t*>(source.data()), source.size()}, found),
              ScanStatus::not_bytecode);
}
