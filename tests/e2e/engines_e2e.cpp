// The runtime's engine-facing behaviour, one table of cases run for each
// engine whose stubs the target has (LuaJIT always; Lua 5.4 where its
// runtime-console-lua5.4 and runtime-windowed-lua5.4 are built): start-up,
// arg and ..., the place of the embedded searcher, error reports and exit
// statuses, data files. Then what only Lua 5.4 has: a program of 5.4's features, and
// the packer's and the stub's refusals across engines.
#include "harness.hpp"

#include <cstdlib>

namespace {

struct Engine {
    const char* name;  // as --engine names it
    const char* stub_suffix;
};

const Engine engines[] = {{"luajit", ""}, {"lua5.4", "-lua5.4"}};

struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> scripts;  // the first is the main script
    std::vector<std::string> args;
    bool windowed;
    Bytes out;
    Bytes err_start;  // what the standard error stream begins with
    int status;
    // Data files packed with the program, by name (written below src/).
    std::vector<std::pair<std::string, Bytes>> data = {};
};

// The data files of the data cases.
const std::vector<std::pair<std::string, Bytes>> notes = {{"notes/a.txt", "one\ntwo\n"},
                                                          {"conf.lua", "return x or 'global'\n"}};

const std::vector<Case> cases = {
    {"arguments reach arg and the main chunk",
     {{"main.lua", "io.write(select('#', ...), ' ', table.concat({...}, '|'), '\\n')\n"
                   "io.write(tostring(arg[-1]), ' ', #arg, ' ', arg[1], '|', arg[2], '\\n')\n"}},
     {"a", "b c"}, false, "2 a|b c\nnil 2 a|b c\n", "", 0},
    {"the embedded searcher comes after the preload searcher and before the path's",
     {{"main.lua", "package.preload.pre = function() return 'preloaded' end\n"
                   "local searchers = package.searchers or package.loaders\n"
                   "print(require 'mod', require 'pre', #searchers)\n"},
      {"mod.lua", "return 'embedded'"}},
     {}, false, "embedded\tpreloaded\t5\n", "", 0},
    {"modules run once, in the order required",
     {{"main.lua", "require 'a'; require 'b'; require 'a'; print(package.loaded.a, package.loaded.b)\n"},
      {"a.lua", "io.write('a ') return 'A'"},
      {"b.lua", "io.write('b ') require 'a' return 'B'"}},
     {}, false, "a b A\tB\n", "", 0},
    {"a missing module names the embedded searcher's miss",
     {{"main.lua", "print(select(2, pcall(require, 'nowhere')):match(\"No embedded module 'nowhere'\"))\n"}},
     {}, false, "No embedded module 'nowhere'\n", "", 0},
    {"an error ends the program with status 3 and a traceback",
     {{"main.lua", "error('boom', 0)\n"}}, {}, false, "", "boom\nstack traceback:\n\t[C]: in function 'error'", 3},
    {"an error value of no string form is named by its type",
     {{"main.lua", "error({})\n"}}, {}, false, "", "(error object is a table value)", 3},
    {"an error in a required module",
     {{"main.lua", "require 'broken'\n"}, {"broken.lua", "error('inside', 0)\n"}},
     {}, false, "", "inside\nstack traceback:", 3},
    {"os.exit gives its status",
     {{"main.lua", "io.write('bye\\n') os.exit(5)\n"}}, {}, false, "bye\n", "", 5},
    {"the console program's main chunk result is no status",
     {{"main.lua", "return 7\n"}}, {}, false, "", "", 0},
    {"the windowed program's main chunk result is its status",
     {{"main.lua", "return 7\n"}}, {}, true, "", "", 7},
    {"the windowed program's error is reported, status 3",
     {{"main.lua", "error('boom', 0)\n"}}, {}, true, "", "boom\nstack traceback:", 3},
    {"data files are read through zemblor.data",
     {{"main.lua", "local data = require 'zemblor.data'\n"
                   "local f = assert(data.open('notes/a.txt'))\n"
                   "print(#data.read('notes/a.txt'), f:read('*l'), f:seek('end'), data.stat('notes/a.txt').size,\n"
                   "      data.stat('notes').type)\n"
                   "for line in data.lines('notes/a.txt') do io.write('[', line, ']') end print()\n"
                   "print(table.concat(data.list(''), ','), data.exists('nothing'), select(2, data.read('nothing')))\n"
                   "print(data.dofile('conf.lua'), data.loadfile('conf.lua', 't', {x = 5})())\n"}},
     {}, false, "8\tone\t8\t8\tdirectory\n[one][two]\nconf.lua,notes\tfalse\tnothing: no such data file\n"
     "global\t5\n", "", 0, notes},
    {"the ordinary file calls read the data files in the program's folder",
     {{"main.lua", "local folder = arg[0]:match('^(.*)[/\\\\]') or '.'\n"
                   "for line in io.lines(folder .. '/notes/a.txt') do io.write(line, ';') end\n"
                   "local f = assert(io.open(folder .. '/notes/a.txt'))\n"
                   "print((f:read('*a'):gsub('\\n', '|')), io.type(f), f:close(), io.type(f))\n"
                   "print(loadfile(folder .. '/conf.lua', 't', {x = 7})(), dofile(folder .. '/conf.lua'))\n"}},
     {}, false, "one;two;one|two|\tfile\ttrue\tclosed file\n7\tglobal\n", "", 0, notes},
    {"a program without data that requires zemblor.data gets it",
     {{"main.lua", "local data = require 'zemblor.data'\n"
                   "print(data.exists('x'), #data.list(''), data.read('x'))\n"}},
     {}, false, "false\t0\tnil\tx: no such data file\n", "", 0},
};

class Engines : public E2E, public testing::WithParamInterface<Engine> {
protected:
    std::string stub(bool windowed) const
    {
        return std::string(windowed ? "runtime-windowed" : "runtime-console") + GetParam().stub_suffix;
    }

    bool has_stubs() const
    {
        return fs::exists(target().program(stub(false))) && fs::exists(target().program(stub(true)));
    }
};

}  // namespace

TEST_P(Engines, RuntimeCases)
{
    if (!has_stubs()) {
        GTEST_SKIP() << "no " << GetParam().name << " stubs built for this target";
    }
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const auto& [script, source] : c.scripts) {
            write(script, source);
            paths.push_back(script);
        }
        std::vector<std::string> options;
        for (const auto& [name, bytes] : c.data) {
            write("src/" + name, bytes);
            options.push_back("--data");
            options.push_back("src/" + name + "=" + name);
        }
        std::string program = exe("app" + std::to_string(n++));
        pack(stub(c.windowed), program, paths, options);
        RunResult r = run_program(program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, text(c.out));
        EXPECT_EQ(r.err.substr(0, text(c.err_start).size()), text(c.err_start)) << r.err;
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, Engines, testing::ValuesIn(engines),
                         [](const testing::TestParamInfo<Engine>& info) {
                             return std::string(info.param.stub_suffix[0] ? "lua54" : "luajit");
                         });

namespace {

class Lua54 : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (!fs::exists(target().program("runtime-console-lua5.4"))) {
            GTEST_SKIP() << "no Lua 5.4 stubs built for this target";
        }
    }
};

const fs::path fixtures = ZEMBLOR_ENGINE_FIXTURES;

}  // namespace

// Integers, integer division, bitwise operators, string.pack, utf8, <const>,
// <close>, math.type, warn and coroutine.close: the output lua5.4 gives.
TEST_F(Lua54, ProgramOfItsOwnFeaturesGivesLua54sOutput)
{
    write("only54.lua", read_file(fixtures / "only54.lua"));
    pack("runtime-console-lua5.4", exe("only54"), {"only54.lua"});
    RunResult r = run_program(exe("only54"));
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes expected = read_file(fixtures / "only54.out");
    EXPECT_EQ(r.out, text(expected));
    EXPECT_EQ(r.err, text("Lua warning: careful now\n"));
    if (!windows() && std::system("command -v lua5.4 > /dev/null 2>&1") == 0) {
        RunOptions in_folder;
        in_folder.cwd = dir;
        RunResult oracle = run({"lua5.4", "only54.lua"}, in_folder, true);
        EXPECT_EQ(oracle.out, expected);
        EXPECT_EQ(oracle.err, r.err);
    }
}

// --engine picks the target's 5.4 stub; LuaJIT refuses the same program at
// pack time with its compiler's message.
TEST_F(Lua54, EngineOptionPicksTheStubsOfItsEngine)
{
    write("main.lua", "print(7 // 2, math.type(1))\n");
    SKIP_ON_WINDOWS("--target runs from the Linux builds' stubs only here");
    // The packer's own target, whose stubs are beside it; another whose
    // stubs are not (the arm64 packer does not compile for i686).
    const std::string target_name = target().aarch64 ? "linux-aarch64" : "linux-x86_64";
    const std::string other_name = target().aarch64 ? "windows-x86_64" : "windows-i686";
    RunResult packed = zemblor({"-q", "--engine", "lua5.4", "--target", target_name, "-o", "app", "main.lua"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    RunResult r = run_program("app");
    EXPECT_EQ(r.out, "3\tinteger\n");
    RunResult refused = zemblor({"-q", "--engine=luajit", "--target", target_name, "-o", "jit", "main.lua"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "main.lua:1: unexpected symbol near '/'");
    EXPECT_FALSE(exists("jit"));
    // A packer whose folder holds the LuaJIT stubs only: its target has no
    // 5.4 stubs; a target of no stubs at all is not installed.
    fs::create_directories(path("only-luajit"));
    for (const char* file : {"zemblor", "runtime-console", "runtime-windowed"})
        fs::copy_file(target().program(file), path("only-luajit") / file);
    struct Missing {
        std::string target;
        Bytes err_start;
    };
    const Missing missing[] = {
        {target_name, "Target " + target_name + " has no lua5.4 stubs installed: no runtime-console-lua5.4 in "},
        {other_name, "Target " + other_name + " is not installed: no runtime-console-lua5.4.exe in "},
    };
    RunOptions here;
    here.cwd = dir;
    for (const auto& m : missing) {
        RunResult r = run({(dir / "only-luajit" / "zemblor").string(), "-q", "--engine", "lua5.4", "--target",
                           m.target, "-o", "w", "main.lua"},
                          here);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, m.err_start.size()), m.err_start) << r.err;
        EXPECT_FALSE(exists("w"));
    }
    // --list-targets names the 5.4 stubs after the LuaJIT ones.
    RunResult listed = zemblor({"--list-targets"});
    const std::string dist = target().dist.string();
    EXPECT_NE(listed.out.find("  windowed  " + dist + "/runtime-windowed\r\n  lua5.4 console   " + dist +
                              "/runtime-console-lua5.4\r\n  lua5.4 windowed  " + dist +
                              "/runtime-windowed-lua5.4\r\n"),
              Bytes::npos)
        << listed.out;
}

TEST_F(Lua54, BadInputIsRefusedWithNothingWritten)
{
    write("main.lua", "print('x')\n");
    write("bad.lua", "local x <const> = 1\nx = 2\n");
    copy_stub("runtime-console-lua5.4", "stub54");
    copy_stub("runtime-console", "stubjit");
    struct Refusal {
        std::vector<std::string> args;
        Bytes err;
    };
    const Refusal refusals[] = {
        {{"--engine", "lua5.5", "-b", "stub54", "main.lua"}, "Unknown engine lua5.5: the engines are luajit, lua5.4\r\n"},
        {{"--engine", "-b", "stub54", "main.lua"}, "Unknown engine -b: the engines are luajit, lua5.4\r\n"},
        {{"--engine", "luajit", "-b", "stub54", "main.lua"},
         "Base file stub54 is a stub for lua5.4, not for luajit (--engine)\r\n"},
        {{"--engine", "lua5.4", "-b", "stubjit", "main.lua"},
         "Base file stubjit is a stub for luajit, not for lua5.4 (--engine)\r\n"},
        // The compiler's own message, as luac5.4 -p gives it.
        {{"-b", "stub54", "bad.lua"}, "bad.lua:2: attempt to assign to const variable 'x'"},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> args = {"-q", "-o", "out"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        RunResult r = zemblor(args);
        EXPECT_EQ(r.status, 1) << args[4];
        EXPECT_EQ(r.err, text(refusal.err));
        EXPECT_FALSE(exists("out"));
    }
}

// A base named with -b gives its engine; --list names it, and a chunk of the
// other engine is refused by the stub and by --list.
TEST_F(Lua54, BaseGivesTheEngineAndChunksOfTheOtherAreRefused)
{
    SKIP_ON_WINDOWS("the stubs are swapped under one payload as ELF files");
    write("main.lua", "error('boom', 0)\n");
    pack("runtime-console-lua5.4", "app54", {"main.lua"});
    RunResult listed = zemblor({"-q", "--list", "app54"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("engine lua5.4\r\n"), Bytes::npos) << listed.out;
    EXPECT_NE(listed.out.find("lua5.4      -  -         -       yes   main\r\n"), Bytes::npos) << listed.out;

    // One engine's program behind the other engine's stub, padded to the
    // first stub's size so that every offset stays right: the smaller
    // stub goes in front (the 5.4 one, but for a sanitizer's build).
    pack("runtime-console", "appjit", {"main.lua"});
    const Bytes stub_jit = read_file(target().program("runtime-console"));
    const Bytes stub_54 = read_file(target().program("runtime-console-lua5.4"));
    const bool jit_inside = stub_54.size() < stub_jit.size();
    const Bytes& program = jit_inside ? read("appjit") : read("app54");
    const Bytes& program_stub = jit_inside ? stub_jit : stub_54;
    Bytes front = jit_inside ? stub_54 : stub_jit;
    front.resize(program_stub.size(), '\0');
    write("mixed", front + program.substr(program_stub.size()));
    fs::permissions(path("mixed"), fs::perms::owner_all, fs::perm_options::add);
    const std::string refusal = jit_inside ? "its bytecode is for luajit; this program runs lua5.4"
                                           : "its bytecode is for lua5.4; this program runs luajit";
    RunResult r = run_program("mixed");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "main: " + refusal);
    RunResult refused = zemblor({"-q", "--list", "mixed"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Entry 0 (main): " + refusal + "\r\n");
}

// Debian's C modules built for 5.4 (lua-cjson, lua-filesystem, lua-lpeg)
// inside one 5.4 program; those built for 5.1 are refused in it at pack
// time, and the 5.4 ones in a LuaJIT program, with nothing written.
TEST_F(Lua54, DebiansModulesForItsEngineOnlyGoIn)
{
    SKIP_ON_WINDOWS("Debian's C modules are Linux ones");
    const fs::path lua54 = "/usr/lib/" + target().multiarch() + "/lua/5.4";
    const fs::path lua51 = "/usr/lib/" + target().multiarch() + "/lua/5.1";
    for (const char* name : {"cjson.so", "lfs.so", "lpeg.so"}) {
        ASSERT_TRUE(fs::exists(lua54 / name) && fs::exists(lua51 / name)) << name << ": scripts/setup.sh all";
    }
    write("main.lua", "local cjson, lfs, lpeg = require 'cjson', require 'lfs', require 'lpeg'\n"
                      "print(cjson.encode({a = {1, 2}}), lfs.attributes('.', 'mode'),\n"
                      "      lpeg.match(lpeg.C(lpeg.R('az') ^ 1), 'hello42'), 7 // 2)\n");
    auto modules = [](const fs::path& folder) {
        return std::vector<std::string>{"--root", folder.string(), "main.lua", (folder / "cjson.so").string(),
                                        (folder / "lfs.so").string(), (folder / "lpeg.so").string()};
    };
    copy_stub("runtime-console-lua5.4", "stub54");
    copy_stub("runtime-console", "stubjit");
    std::vector<std::string> args = {"-q", "-b", "stub54", "-o", "app"};
    for (const auto& a : modules(lua54))
        args.push_back(a);
    RunResult packed = zemblor(args);
    ASSERT_EQ(packed.status, 0) << packed.err;
    RunResult r = run_program("app");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"a\":[1,2]}\tdirectory\thello\t3\n");

    struct Refusal {
        const char* base;
        fs::path folder;
        Bytes err;
    };
    const Refusal refusals[] = {
        {"stub54", lua51, "C module cjson (" + (lua51 / "cjson.so").string() +
                              ") is built for luajit; this program runs lua5.4\r\n"},
        {"stubjit", lua54, "C module cjson (" + (lua54 / "cjson.so").string() +
                               ") is built for lua5.4; this program runs luajit\r\n"},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> refused_args = {"-q", "-b", refusal.base, "-o", "refused"};
        for (const auto& a : modules(refusal.folder))
            refused_args.push_back(a);
        RunResult refused = zemblor(refused_args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, refusal.err);
        EXPECT_FALSE(exists("refused"));
    }
}

// package.path and package.cpath as lua5.4 makes them: LUA_PATH_5_4 before
// LUA_PATH, and 5.4's default paths without either.
TEST_F(Lua54, SearchPathsAreLua54s)
{
    if (windows() || std::system("command -v lua5.4 > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "lua5.4, the oracle, runs on Linux";
    }
    write("paths.lua", "print(package.path) print(package.cpath)\n");
    pack("runtime-console-lua5.4", "paths", {"paths.lua"});
    const std::map<std::string, std::string> environments[] = {
        {},
        {{"LUA_PATH", "/b/?.lua"}, {"LUA_CPATH", "/b/?.so"}},
        {{"LUA_PATH", "/b/?.lua"}, {"LUA_PATH_5_4", "/a/?.lua;;"}, {"LUA_CPATH_5_4", "/a/?.so"}},
    };
    for (const auto& env : environments) {
        RunOptions options;
        options.env = env;
        RunResult r = run_program("paths", {}, options);
        options.cwd = dir;
        RunResult oracle = run({"lua5.4", "paths.lua"}, options, true);
        // The oracle is this machine's lua5.4, whose C path names this
        // machine's multiarch folder; lua5.4 of the target's names its own.
        Bytes expected = oracle.out;
        const std::string own = "/x86_64-linux-gnu/", theirs = "/" + target().multiarch() + "/";
        for (auto at = expected.find(own); at != Bytes::npos; at = expected.find(own, at + theirs.size()))
            expected.replace(at, own.size(), theirs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        if (env.empty()) {
            EXPECT_NE(r.out.find("/usr/share/lua/5.4/?.lua;"), Bytes::npos) << r.out;
        }
    }
}

// --follow reads the requires from 5.4's bytecode and searches as lua5.4
// does: LUA_PATH_5_4 before LUA_PATH, and 5.4's default C path, where
// Debian's 5.4 cjson is.
TEST_F(Lua54, FollowReadsItsBytecodeAndSearchesItsPaths)
{
    SKIP_ON_WINDOWS("Debian's C modules are Linux ones");
    write("main.lua", "local util = require 'app.util'\n"
                      "local ok, cjson = pcall(require, 'cjson')\n"
                      "local function later() return require('app.' .. 'late') end\n"
                      "print(util, ok and cjson.encode({1}), require 'which', later(), 7 // 2)\n");
    write("src/app/util.lua", "return 'util'\n");
    write("src/app/late.lua", "return 'late'\n");
    write("p54/which.lua", "return 'p54'\n");
    write("p51/which.lua", "return 'p51'\n");
    copy_stub("runtime-console-lua5.4", "stub54");
    RunOptions env;
    env.env = {{"LUA_PATH_5_4", (dir / "p54" / "?.lua").string()}, {"LUA_PATH", (dir / "p51" / "?.lua").string()}};
    RunResult packed = zemblor({"-q", "-b", "stub54", "-o", "app", "--follow", "--root", "src", "main.lua"}, env);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    // Run from elsewhere, with no path: every module is inside.
    RunOptions away;
    away.cwd = "/";
    away.env = {{"LUA_PATH_5_4", "/nowhere/?.lua"}, {"LUA_CPATH_5_4", "/nowhere/?.so"}};
    RunResult r = run({(dir / "app").string()}, away);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "util\t[1]\tp54\tlate\t3\n");
    RunResult listed = zemblor({"-q", "--list", "app"});
    for (const char* module : {"app.util", "cjson", "which", "app.late"}) {
        EXPECT_NE(listed.out.find(std::string("   ") + module), Bytes::npos) << module << "\n" << listed.out;
    }
}

// The same scripts give the same bytes: packed twice, in another folder,
// with another locale and time zone, stripped and with -g.
TEST_F(Lua54, PackedTwiceGivesTheSameBytes)
{
    const Bytes main = "local t = { alpha = 1, beta = 2.5, gamma = 'g', [10] = true, 1 << 40, 'x' }\n"
                       "local m <const> = require 'app.m'\nprint(m.f(t.alpha), #t)\n";
    const Bytes module = "local M = {}\nfunction M.f(x) return x // 1 end\nreturn M\n";
    copy_stub("runtime-console-lua5.4", "stub54");
    for (const char* folder : {"one", "two"}) {
        write(std::string(folder) + "/main.lua", main);
        write(std::string(folder) + "/app/m.lua", module);
    }
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-g"}}) {
        Bytes first;
        int n = 0;
        for (const char* folder : {"one", "one", "two"}) {
            RunOptions options;
            options.cwd = dir / folder;
            if (n == 2)
                options.env = {{"LANG", "C.UTF-8"}, {"TZ", "Asia/Tokyo"}};
            std::vector<std::string> args = {target().program("zemblor").string(), "-q", "-b", (dir / "stub54").string(),
                                             "-o", "out" + std::to_string(n)};
            args.insert(args.end(), extra.begin(), extra.end());
            args.insert(args.end(), {"main.lua", "app/m.lua"});
            RunResult r = run(args, options);
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes program = read_file(dir / folder / ("out" + std::to_string(n)));
            if (n++ == 0)
                first = program;
            else
                EXPECT_TRUE(program == first) << "pack " << n << (extra.empty() ? "" : " with -g");
        }
    }
}

// C modules built for Lua 5.4 on Windows, against its own lua54.dll: lfs,
// which the program maps itself (an argument error raised through its
// frames), and threadvars, whose thread-local variables only Windows' own
// loader serves, through the forwarder lua54.dll the program carries. The
// program runs alone in its folder. Modules of the other engine are
// refused at pack time, both ways, with nothing written.
TEST_F(Lua54, WindowsModulesBuiltForItGoIn)
{
    if (!windows()) {
        GTEST_SKIP() << "a Windows matter";
    }
    ASSERT_FALSE(target().c_modules_lua54.empty())
        << "ZEMBLOR_C_MODULES_LUA54 names no folder (scripts/suites/windows.sh builds the modules)";
    fs::create_directories(path("m54"));
    fs::create_directories(path("mjit"));
    for (const char* module : {"lfs.dll", "threadvars.dll"})
        fs::copy_file(target().c_modules_lua54 / module, path("m54") / module);
    fs::copy_file(target().c_modules / "lfs.dll", path("mjit") / "lfs.dll");
    write("main.lua", "local lfs, tv = require 'lfs', require 'threadvars'\n"
                      "print(lfs._VERSION, lfs.attributes('.', 'mode'), lfs.mkdir('made'),\n"
                      "      lfs.attributes('made', 'mode'), lfs.rmdir('made'))\n"
                      "print(tv.get()) tv.set(20) print(tv.get())\n"
                      "print(pcall(lfs.mkdir))\n"
                      "print(7 // 2, math.type(tv.get()))\n");
    ASSERT_NO_FATAL_FAILURE(pack("runtime-console-lua5.4", exe("app"),
                                 {"--root", "m54", "main.lua", "m54/lfs.dll", "m54/threadvars.dll"}));
    fs::create_directories(path("alone"));
    fs::rename(path(exe("app")), path("alone") / exe("app"));
    RunOptions alone;
    alone.cwd = dir / "alone";
    alone.env["WINEPATH"] = "";
    RunResult r = run_program(exe("app"), {}, alone);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text("LuaFileSystem 1.8.0\tdirectory\ttrue\tdirectory\ttrue\n"
                          "7\t8\t9\n20\t21\t22\n"
                          "false\tbad argument #1 to 'lfs.mkdir' (string expected, got no value)\n"
                          "3\tinteger\n"));
    EXPECT_EQ(r.status, 0);
    // The forwarder went in under 5.4's name, for threadvars.
    RunResult listed = zemblor({"-q", "--list", "alone/" + exe("app")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("lua54.dll"), Bytes::npos) << listed.out;
    EXPECT_EQ(listed.out.find("lua51.dll"), Bytes::npos) << listed.out;

    copy_stub("runtime-console-lua5.4", "stub54.exe");
    copy_stub("runtime-console", "stubjit.exe");
    struct Refusal {
        const char* base;
        const char* folder;
        Bytes err;
    };
    const Refusal refusals[] = {
        {"stub54.exe", "mjit", "C module lfs (mjit/lfs.dll) is built for luajit; this program runs lua5.4\r\n"},
        {"stubjit.exe", "m54", "C module lfs (m54/lfs.dll) is built for lua5.4; this program runs luajit\r\n"},
    };
    for (const auto& refusal : refusals) {
        const std::string folder = refusal.folder;
        RunResult refused = zemblor({"-q", "-b", refusal.base, "-o", exe("refused"), "--root", folder, "main.lua",
                                     folder + "/lfs.dll"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, text(refusal.err));
        EXPECT_FALSE(exists(exe("refused")));
    }
}

// A Windows stub tells its engine by its export table: a LuaJIT one is
// refused for --engine lua5.4, a 5.4 one taken, and the program packed
// behind it runs where the target under test is that Windows. Packed by
// the Linux build's zemblor, whatever the target under test.
using WindowsBase = E2E;

TEST_F(WindowsBase, TellsItsEngine)
{
    std::vector<fs::path> dists;
    for (const fs::path& d : {target().windows_i686_dist, target().windows_x86_64_dist})
        if (!d.empty() && fs::exists(d / "runtime-console.exe"))
            dists.push_back(d);
    if (dists.empty()) {
        GTEST_SKIP() << "no Windows build given (ZEMBLOR_WINDOWS_I686_DIST, ZEMBLOR_WINDOWS_X86_64_DIST)";
    }
    write("main.lua", "print('x')\n");
    RunOptions here;
    here.cwd = dir;
    for (const auto& d : dists) {
        fs::copy_file(d / "runtime-console.exe", path("win.exe"), fs::copy_options::overwrite_existing);
        RunResult r = run({(target().linux_dist / "zemblor").string(), "-q", "--engine", "lua5.4", "-b", "win.exe",
                           "-o", "out.exe", "main.lua"},
                          here, true);
        EXPECT_EQ(r.status, 1) << d;
        EXPECT_EQ(r.err, "Base file win.exe is a stub for luajit, not for lua5.4 (--engine)\r\n");
        EXPECT_FALSE(exists("out.exe"));
        ASSERT_TRUE(fs::exists(d / "runtime-console-lua5.4.exe")) << d;
        fs::copy_file(d / "runtime-console-lua5.4.exe", path("win54.exe"), fs::copy_options::overwrite_existing);
        RunResult packed = run({(target().linux_dist / "zemblor").string(), "-q", "--engine", "lua5.4", "-b",
                                "win54.exe", "-o", "out54.exe", "main.lua"},
                               here, true);
        EXPECT_EQ(packed.status, 0) << d << packed.err;
        if (windows() && d == target().dist) {
            RunResult ran = run_program("out54.exe");
            EXPECT_EQ(ran.out, text("x\n")) << ran.err;
            EXPECT_EQ(ran.status, 0);
        }
    }
}
