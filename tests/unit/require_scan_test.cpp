// The requires found in the bytecode of every engine the packer compiles
// with: LuaJIT's GC64 one, whose calls take their arguments from A+2, its
// 32-bit one, from A+1, and Lua 5.4 where the packer links it. One table of
// cases for all; a few are one engine's own (LuaJIT follows upvalues, 5.4
// has syntax of its own).
#include "packer/engines/compile_engine.hpp"
#include "packer/inputs/require_scan.hpp"
#include "packer/inputs/require_scan_lua54.hpp"
#include "payload/bytecode_dump.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#if ZEMBLOR_LUA54_TESTS
// The 5.4 engine object is defined elsewhere and linked only when ZEMBLOR_LUA54_TESTS is set; the
// matching entry of scan_engines is compiled under the same condition.
extern const CompileEngine lua54_engine;
#endif

namespace fs = std::filesystem;

namespace {

// One expected require, in a form gtest can compare: the defaulted operator== checks kind, name
// and line together, so a difference in any one of them fails the row.
struct Want {
    RequireKind kind;
    std::string name;
    std::uint32_t line;
    bool operator==(const Want&) const = default;
};

// Lets gtest print a Want when a comparison fails; the kinds array is indexed by the enum's
// integer value, so it follows RequireKind's order of constant, prefix, computed.
std::ostream& operator<<(std::ostream& out, const Want& w)
{
    const char* kinds[] = {"constant", "prefix", "computed"};
    return out << kinds[static_cast<int>(w.kind)] << " '" << w.name << "' line " << w.line;
}

using Scanner = ScanStatus (*)(std::span<const std::uint8_t> dump, std::vector<FoundRequire>& found);

// An engine under test: how it compiles and how its dumps are read.
struct ScanEngine {
    // Also the suffix of each instantiated test's name, through the generator passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    // Kept as a function, so the engine is looked up by engine() each time a test asks for it.
    const CompileEngine* (*engine)();
    // The reader matching the engine's dump format: find_requires for both LuaJIT layouts,
    // find_requires_lua54 for 5.4.
    Scanner scan;
    // Also decides which Only rows a test runs for this engine.
    bool luajit;  // LuaJIT's bytecode: upvalues followed, stripped dumps read
};

// Each entry becomes one instantiation of every TEST_P below: the two LuaJIT layouts always, and
// the 5.4 engine only when it is built in.
const ScanEngine scan_engines[] = {
    {"GC64", [] { return engine_for(BaseLayout::layout_gc64); }, find_requires, true},
    {"Frames32", [] { return engine_for(BaseLayout::layout_32bit); }, find_requires, true},
#if ZEMBLOR_LUA54_TESTS
    {"Lua54", []() -> const CompileEngine* { return &lua54_engine; }, find_requires_lua54, false},
#endif
};

// One compile call fills both: full through the out-parameter, stripped from the text and length
// it hands back.
struct Dumps {
    std::string full;      // with debug information
    std::string stripped;  // as packed without -g
};

// Both dumps of a script compiled from source by an engine, in a state of
// its own. The file is the process's own: ctest runs the cases of every
// engine at once.
Dumps compile(const CompileEngine& engine, const std::string& source)
{
    // The pid in the name keeps test processes running at the same time from writing the same
    // file.
    fs::path file = fs::temp_directory_path() / ("zemblor-require-scan-" + std::to_string(getpid()) + ".lua");
    // The temporary stream is flushed and closed at the end of this statement, before the engine
    // opens the file by name.
    std::ofstream(file, std::ios::binary) << source;
    Dumps dumps;
    lua_State* L = engine.open();
    EXPECT_NE(L, nullptr);
    // The stack top is saved so that restore can drop whatever compile leaves on the stack before
    // the state is closed.
    const int top = engine.top(L);
    const char* text = nullptr;
    std::size_t length = 0;
    // On failure, text is streamed into the failure message; on success, text and length hold the
    // stripped dump.
    EXPECT_EQ(engine.compile(L, file.string().c_str(), true, &text, &length, &dumps.full), compile_ok) << text;
    // The stripped dump is copied into the string before the state is restored and closed.
    dumps.stripped.assign(text, length);
    engine.restore(L, top);
    engine.close(L);
    fs::remove(file);
    return dumps;
}

// A view of the string's bytes as the span the scanners take, with no copy; it stays valid only
// while the string lives unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class RequireScan : public testing::TestWithParam<ScanEngine> {
protected:
    const CompileEngine& engine() const { return *GetParam().engine(); }

    // Runs the engine's scanner and keeps only kind, name and line of each FoundRequire; a status
    // other than ok fails the test, but whatever was found is still returned.
    std::vector<Want> scan(const std::string& dump) const
    {
        std::vector<FoundRequire> found;
        EXPECT_EQ(GetParam().scan(bytes_of(dump), found), ScanStatus::ok);
        std::vector<Want> wants;
        for (const auto& f : found)
            wants.push_back({f.kind, f.name, f.line});
        return wants;
    }
};

// Marks a row as one engine family's own; none means every engine runs it.
enum class Only { none, luajit, lua54 };

}  // namespace

TEST_P(RequireScan, FindsTheRequiresOfTheCode)
{
    using K = RequireKind;
    // what labels a failure; found lists the expected requires in the order the scanner must
    // report them.
    struct Row {
        const char* what;
        std::string source;
        std::vector<Want> found;
        Only only = Only::none;
    };
    // Lines count from 1; a computed require has an empty name, and a prefix keeps the constant
    // pieces before the first computed one, so 'a' .. 'b.' .. n gives "ab.".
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
        {"a local copy of the global require is the global one",
         "local require = require\nrequire 'm'\nif x then y() end\nrequire 'after.join'\n",
         {{K::constant, "m", 2}, {K::constant, "after.join", 4}}},
        {"the globals taken from the global table",
         "local _G = _G\nlocal ok, lfs = _G.pcall(_G.require, 'lfs')\n_G.require 'g'\nlocal r = _G.require\nr 'h'\n",
         {{K::constant, "lfs", 2}, {K::constant, "g", 3}, {K::constant, "h", 5}}},
        {"fields of any other table are not",
         "local _G = { require = my_loader }\n_G.require 'x'\nlocal t = _G\nt = obj\nt.require 'y'\n"
         "_G.pcall(my.require, 'z')\nlocal g = _G\ng.load 'w'\n",
         {}},
        {"an upvalue holding the global require, its variable never assigned again",
         "local gm, require = getmetatable, require\nlocal function f() return require('pl.Map') end\n"
         "local r, _G = require, _G\nlocal function g()\n  return function() return r 'deep', _G.require 'viaG' end\nend\n",
         {{K::constant, "pl.Map", 2}, {K::constant, "deep", 5}, {K::constant, "viaG", 5}},
         Only::luajit},
        {"an upvalue whose variable is assigned again is unknown",
         "local r = require\nlocal function f() return r 'no' end\nr = print\n"
         "local s = require\nlocal function g() s = print end\nlocal function h() return s 'neither' end\n",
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
        {"a value that reaches a call along a jump is unknown",
         "local name = 'a'\nif x then name = 'b' end\nrequire(name)\n"
         "for i = 1, 2 do require 'in.loop' end\n",
         {{K::computed, "", 3}, {K::constant, "in.loop", 4}}},
        {"registers overwritten in between",
         "local r = require\nr = print\nr 'not'\nlocal s = 'x'\ns = s:upper()\nrequire(s)\n",
         {{K::computed, "", 6}}},
        {"5.4's own syntax around the calls",
         "local json <const> = require 'cjson'\ndo local f <close> = nil end\nlocal n = 7 // 2 | 1\n"
         "goto done\nrequire 'skipped.but.read'\n::done::\nreturn require('end')\n",
         {{K::constant, "cjson", 1}, {K::constant, "skipped.but.read", 5}, {K::constant, "end", 7}},
         Only::lua54},
    };
    // Both LuaJIT layouts map to Only::luajit, so GC64 and Frames32 run the same rows.
    const Only own = GetParam().luajit ? Only::luajit : Only::lua54;
    for (const auto& row : rows) {
        if (row.only != Only::none && row.only != own)
            continue;
        // Each row is compiled in a fresh state of its own through compile.
        Dumps dumps = compile(engine(), row.source);
        // The full dump must give exactly the expected list, in the same order.
        EXPECT_EQ(scan(dumps.full), row.found) << row.what;
        if (!GetParam().luajit)
            continue;
        // Without line information the same requires, lines unknown, in
        // the order of the dump's functions. (A stripped 5.4 dump has no
        // upvalue names to tell _ENV by: --follow reads the full one.)
        std::vector<Want> unnumbered = scan(dumps.stripped);
        EXPECT_EQ(unnumbered.size(), row.found.size()) << row.what;
        for (const auto& w : unnumbered)
            EXPECT_EQ(w.line, 0u) << row.what;
    }
}

TEST_P(RequireScan, ManyRegistersAndLongFunctions)
{
    // Registers near the top of a frame and more than 65535 lines: line
    // records of 4 bytes in LuaJIT, absolute line records among the
    // relative ones in 5.4.
    std::string source;
    for (int i = 0; i < 190; i++)
        source += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    source += "local m = require 'high.register'\n";
    source += std::string(70000, '\n');
    source += "require 'far.down'\n";
    Dumps dumps = compile(engine(), source);
    EXPECT_EQ(scan(dumps.full), (std::vector<Want>{{RequireKind::constant, "high.register", 191},
                                                   {RequireKind::constant, "far.down", 70192}}));
}

TEST_P(RequireScan, RefusesWhatIsNoWholeDump)
{
    // A table with hash and array parts, an integer, a string, a float and an inner function, so
    // the dump holds several kinds of constant and two functions.
    Dumps dumps = compile(engine(), "local a = require 'a'\nlocal t = { x = 1, 2, 'y', n = 1.5 }\n"
                                    "return function() return t end\n");
    // Reused for every call; what it holds after a refused scan is not checked.
    std::vector<FoundRequire> found;
    for (const std::string* dump : {&dumps.full, &dumps.stripped}) {
        // Every proper prefix, from empty up to all but the last byte, must be refused; any status
        // but ok passes, since a short cut may read as not_bytecode rather than malformed.
        for (std::size_t cut = 0; cut < dump->size(); cut++) {
            ScanStatus status = GetParam().scan(bytes_of(*dump).first(cut), found);
            EXPECT_NE(status, ScanStatus::ok) << "cut at " << cut;
        }
        // One byte after a whole dump must make it malformed, not be ignored.
        std::string longer = *dump + "x";
        EXPECT_EQ(GetParam().scan(bytes_of(longer), found), ScanStatus::malformed);
        if (GetParam().luajit) {
            // A refused dump gives no functions, not those read before the fault.
            payload::DumpHeader header;
            std::vector<payload::DumpPrototype> prototypes;
            // The lower-level dump reader is checked on the same over-long input.
            EXPECT_EQ(payload::read_dump_prototypes(bytes_of(longer), header, prototypes),
                      payload::DumpStatus::malformed);
            EXPECT_TRUE(prototypes.empty());
        }
    }
    // Lua source text, not a dump, is told apart as not_bytecode.
    const std::string source = "require 'a'";
    EXPECT_EQ(GetParam().scan(bytes_of(source), found), ScanStatus::not_bytecode);
}

// The name generator returns the engine's name, so each test appears once per engine, such as
// .../GC64 and .../Lua54.
INSTANTIATE_TEST_SUITE_P(EveryEngine, RequireScan, testing::ValuesIn(scan_engines),
                         [](const testing::TestParamInfo<ScanEngine>& info) { return info.param.name; });
