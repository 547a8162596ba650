// Packing from the main script alone: --follow adds the modules the
// scripts require, found along --path (LUA_PATH, luajit's default), in the
// order in which they are first required.
#include "harness.hpp"

#include <algorithm>
#include <regex>

namespace {

using Files = std::vector<std::pair<std::string, Bytes>>;

std::vector<std::string> concat_args(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> entry_names(const Bytes& file)
{
    std::vector<std::string> names;
    for (const auto& e : read_payload(file).entries)
        names.push_back(e.name.substr(0, e.name.size() - 1));
    return names;
}

// The templates go after "=": on Windows the C runtime expands an argument
// holding "?" into the names of the files it matches ("?.lua" becomes
// "main.lua"), as it does for --exclude patterns.
class Follow : public E2E {
protected:
    void write_files(const Files& files)
    {
        for (const auto& [name, bytes] : files)
            write(name, bytes);
    }

    // A path as the target's packer builds it from a template and a dotted
    // name: the steps of the name joined by the target's separator.
    std::string found(const std::string& before, const std::string& steps, const std::string& after) const
    {
        std::string path = steps;
        if (windows())
            std::replace(path.begin(), path.end(), '/', '\\');
        return before + path + after;
    }

    // Packs behind the target's console stub into app (app.exe), without
    // -q unless asked: the notes are on the standard error stream.
    RunResult pack_app(const std::vector<std::string>& args, const RunOptions& extra = {})
    {
        copy_stub("runtime-console", "stub.base");
        std::vector<std::string> all = {"-b", "stub.base", "-o", exe("app")};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = zemblor(all, extra);
        fs::remove(dir / "stub.base");
        return r;
    }

    Bytes packed(const std::vector<std::string>& args, const Bytes& notes, const RunOptions& extra = {})
    {
        RunResult r = pack_app(args, extra);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, text(notes));
        return exists(exe("app")) ? read(exe("app")) : Bytes();
    }

    // The engine's message for a script it cannot load.
    Bytes load_message(const std::string& script)
    {
        RunResult r = luajit({"-e", "local f, e = loadfile([[" + script + "]]) io.write(e)"});
        EXPECT_EQ(r.status, 0);
        return r.out;
    }
};

}  // namespace

TEST_F(Follow, TheCasesThatMatter)
{
    struct Case {
        const char* what;
        Files files;
        std::vector<std::string> args;
        std::vector<std::string> names;  // the program's entries
        Bytes notes;
        Bytes output;                    // the program's, run alone
    };
    const Case cases[] = {
        {"a cycle: a requires b requires a",
         {{"main.lua", "local a = require 'a'\nprint(a.name, a.partner())\n"},
          {"lib/a.lua", "local M = { name = 'a' }\npackage.loaded.a = M\nlocal b = require 'b'\n"
                        "function M.partner() return b.name .. '>' .. b.a.name end\nreturn M\n"},
          {"lib/b.lua", "return { name = 'b', a = require 'a' }\n"}},
         {"--follow", "--path=lib/?.lua", "main.lua"},
         {"main", "a", "b"},
         "",
         "a\tb>a\n"},
        {"a constant prefix and a computed rest: every module under it, --exclude applying",
         {{"main.lua", "for _, n in ipairs({ 'x', 'sub.w' }) do\n  print(require('plugins.' .. n).name)\nend\n"},
          {"plugins/x.lua", "return { name = 'x' }\n"},
          {"plugins/y.lua", "return { name = 'y', z = require 'plugins.z' }\n"},
          {"plugins/z.lua", "return { name = 'z' }\n"},
          {"plugins/sub/w.lua", "return { name = 'w' }\n"},
          {"plugins/old.lua", "return { name = 'old' }\n"},
          {"plugins/notes.txt", "not a module\n"}},
         {"--follow", "--path=?.lua", "--exclude", "plugins/old.lua", "main.lua"},
         {"main", "plugins.sub.w", "plugins.x", "plugins.y", "plugins.z"},
         "Note: main.lua:2: require of \"plugins.\" and a computed rest: 4 modules found under it\r\n",
         "x\nw\n"},
        {"another computed name: a note, packing goes on",
         {{"main.lua", "local name = os.getenv('NO_SUCH_VARIABLE') or 'm'\nlocal ok = pcall(require, name)\n"
                       "print(ok)\n"},
          {"m.lua", "return 1\n"}},
         {"--follow", "--path=?.lua", "main.lua"},
         {"main"},
         "Note: main.lua:2: require of a computed name, not followed\r\n",
         "false\n"},
        {"a missing optional module: a note, and the program's pcall sees it missing",
         {{"main.lua", "local ok = pcall(require, 'no_such_module')\nprint(ok)\n"}},
         {"--follow", "--path=?.lua", "main.lua"},
         {"main"},
         "Note: main.lua:1: module no_such_module not found\r\n",
         "false\n"},
        {"a require inside a string or a comment is not followed",
         {{"main.lua", "-- require 'commented'\nlocal s = \"require 'quoted'\"\n--[[ require('long') ]]\nprint(s)\n"},
          {"commented.lua", "return 1\n"}, {"quoted.lua", "return 1\n"}, {"long.lua", "return 1\n"}},
         {"--follow", "--path=?.lua", "main.lua"},
         {"main"},
         "",
         "require 'quoted'\n"},
        {"local require = my_loader is not followed",
         {{"main.lua", "local function my_loader(n) return { name = n } end\nlocal require = my_loader\n"
                       "print(require('shadowed').name)\n"},
          {"shadowed.lua", "error('never loaded')\n"}},
         {"--follow", "--path=?.lua", "main.lua"},
         {"main"},
         "",
         "shadowed\n"},
        {"two templates hold the module: the first wins",
         {{"main.lua", "print(require 'm')\n"},
          {"first/m.lua", "return 'first'\n"},
          {"second/m.lua", "return 'second'\n"}},
         {"--follow", "--path=first/?.lua;second/?.lua", "main.lua"},
         {"main", "m"},
         "",
         "first\n"},
        {"the templates of repeated --path options, in order",
         {{"main.lua", "print(require 'm')\n"},
          {"first/m.lua", "return 'first'\n"},
          {"second/m.lua", "return 'second'\n"}},
         {"--follow", "--path=nowhere/?.lua", "--path=second/?.lua", "--path=first/?.lua", "main.lua"},
         {"main", "m"},
         "",
         "second\n"},
        {"a module given and also required is packed once",
         {{"main.lua", "local u = require 'util'\nprint(u, require('other'))\n"},
          {"util.lua", "return 'util'\n"},
          {"other.lua", "return require('util') .. '+'\n"}},
         {"--follow", "--path=?.lua", "main.lua", "util.lua"},
         {"main", "util", "other"},
         "",
         "util\tutil+\n"},
        {"names come from the require; a package's init under both names",
         {{"main.lua", "local List = require 'pl.List'\nlocal pl = require 'pl'\n"
                       "print(List.name, pl.name, require('pl.init').name)\n"},
          {"tree/pl/List.lua", "return { name = 'pl.List' }\n"},
          {"tree/pl/init.lua", "return { name = 'pl' }\n"}},
         {"--follow", "--path=tree/?.lua;tree/?/init.lua", "main.lua"},
         {"main", "pl.List", "pl.init", "pl"},
         "",
         "pl.List\tpl\tpl\n"},
        {"one file required by two names is packed once per name",
         {{"main.lua", "print(require('x'), require('lib.x'))\n"}, {"lib/x.lua", "return ...\n"}},
         {"--follow", "--path=?.lua;lib/?.lua", "main.lua"},
         {"main", "x", "lib.x"},
         "",
         "x\tlib.x\n"},
        {"--path without ;; looks along its templates only",
         {{"main.lua", "print(pcall(require, 'beside'))\n"}, {"beside.lua", "return 'beside'\n"}},
         {"--follow", "--path=lib/?.lua", "main.lua"},
         {"main"},
         "Note: main.lua:1: module beside not found\r\n",
         "false\tmodule 'beside' not found:"},
        {"--path with ;; adds luajit's default (./?.lua first)",
         {{"main.lua", "print(pcall(require, 'beside'))\n"}, {"beside.lua", "return 'beside'\n"}},
         {"--follow", "--path=lib/?.lua;;", "main.lua"},
         {"main", "beside"},
         "",
         "true\tbeside\n"},
        {"-q silences the notes",
         {{"main.lua", "print(pcall(require, 'no_such_module'))\npcall(require, os.getenv('X') or 'nothing')\n"}},
         {"-q", "--follow", "--path=?.lua", "main.lua"},
         {"main"},
         "",
         "false\tmodule 'no_such_module' not found:"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_files(c.files);
        Bytes program = packed(c.args, c.notes);
        if (program.empty())
            continue;  // the failure is told
        EXPECT_EQ(entry_names(program), c.names) << c.what;
        RunResult r = run_alone(program);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        // A failed require's message lists the places looked in, which
        // differ between targets: its first words are compared.
        EXPECT_EQ(r.out.substr(0, text(c.output).size()), text(c.output)) << c.what;
    }
}

TEST_F(Follow, ModulesAreFoundAlongLuaPath)
{
    write_files({{"main.lua", "print(require 'm')\n"}, {"env/m.lua", "return 'env'\n"}, {"m.lua", "return 'beside'\n"}});
    RunOptions env;
    env.env["LUA_PATH"] = "env/?.lua";
    Bytes program = packed({"--follow", "main.lua"}, "", env);
    EXPECT_EQ(entry_names(program), (std::vector<std::string>{"main", "m"}));
    EXPECT_EQ(run_alone(program).out, text("env\n"));
    // ";;" in LUA_PATH: luajit's default, whose "./?.lua" comes first.
    env.env["LUA_PATH"] = ";;env/?.lua";
    EXPECT_EQ(run_alone(packed({"--follow", "main.lua"}, "", env)).out, text("beside\n"));
    // --path wins over LUA_PATH.
    env.env["LUA_PATH"] = "env/?.lua";
    EXPECT_EQ(run_alone(packed({"--follow", "--path=./?.lua", "main.lua"}, "", env)).out, text("beside\n"));
}

// C modules are looked for after the Lua path: along LUA_CPATH (or
// luajit's default) for a base of the packer's own system, only along
// --cpath for any other base. One found is packed as a C module given by
// path, and the program needs no file beside it.
TEST_F(Follow, CModulesAlongTheCPath)
{
    const std::string suffix = windows() ? ".dll" : ".so";
    const std::string multiarch = target().multiarch();
    const fs::path library = windows() ? target().c_modules / "lfs.dll"
                                       : fs::path("/usr/lib/" + multiarch + "/lua/5.1/lfs.so");
    ASSERT_TRUE(fs::exists(library)) << library << " is missing (scripts/setup.sh all)";
    write_files({{"main.lua", "local lfs = require 'lfs'\nprint(type(lfs.currentdir))\n"
                              "print(pcall(require, 'both'))\n"},
                 {"both.lua", "return 'the Lua one'\n"}});
    fs::create_directories(path("cmods"));
    fs::copy_file(library, path("cmods") / ("lfs" + suffix));
    fs::copy_file(library, path("cmods") / ("both" + suffix));
    RunOptions env;
    env.env["LUA_CPATH"] = "cmods/?" + suffix;
    const std::vector<std::string> args = {"--follow", "--path=?.lua", "main.lua"};
    Bytes program = packed(args, "", env);
    // In the order first required; Debian's lfs.so is also entered under
    // its soname, for libraries that need it by that name.
    std::vector<std::string> names = {"main", "lfs", "both"};
    if (!windows())
        names.push_back("liblua5.1-filesystem.so.0");
    EXPECT_EQ(entry_names(program), names);
    EXPECT_EQ(run_alone(program).out, text("function\ntrue\tthe Lua one\n"));

    // A base of no known system: the environment's C path is not its own.
    write("other.base", "BASE");
    RunResult r = zemblor({"-b", "other.base", "-o", "other", "--follow", "--path=?.lua", "main.lua"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, text("Note: main.lua:1: module lfs not found\r\n"));

    // A file found along the C path that is no library is refused, as one
    // given by path: nothing written.
    write("cmods/lfs" + suffix, "not really a library\n");
    fs::remove(path(exe("app")));
    r = pack_app(args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("C module " + found("cmods/", "lfs", suffix) + " is not a shared library\r\n"));
    EXPECT_FALSE(exists(exe("app")));
}

// Following changes nothing in the bytes of the scripts it packs: the
// same modules given in the same order make the same program.
TEST_F(Follow, TheSameBytesAsTheModulesGiven)
{
    write_files({{"main.lua", "local a = require 'a'\nlocal c = require 'pkg'\n"
                              "print(a.describe({ zeta = 1, alpha = 2, mid = 3 }), c.k)\n"},
                 {"lib/a.lua", "local b = require 'b'\nlocal M = { first = 1, second = 2, third = 3 }\n"
                               "function M.describe(t) local keys = {} for k in pairs(t) do keys[#keys + 1] = k end\n"
                               "table.sort(keys) return table.concat(keys, ',') .. b.x end\nreturn M\n"},
                 {"lib/b.lua", "return { x = '!', y = { red = 1, green = 2, blue = 3 } }\n"},
                 {"lib/pkg/init.lua", "return { k = 'pkg', more = { one = 1, two = 2 } }\n"}});
    // With -g too: the modules are opened by the paths the templates make,
    // the same as those given.
    for (const char* debug : {"-q", "-g"}) {
        Bytes followed = packed({"-q", debug, "--follow", "--path=lib/?.lua;lib/?/init.lua", "main.lua"}, "");
        Bytes given = packed({"-q", debug, "--root", "lib", "main.lua", "lib/a.lua", "lib/pkg/init.lua", "lib/b.lua"},
                             "");
        EXPECT_EQ(entry_names(followed), (std::vector<std::string>{"main", "a", "pkg.init", "b", "pkg"}));
        EXPECT_TRUE(followed == given) << "the packed bytes differ with --follow " << debug;
        EXPECT_EQ(run_alone(followed).out, text("alpha,mid,zeta!\tpkg\n"));
    }
}

TEST_F(Follow, BadInputWritesNothing)
{
    write_files({{"main.lua", "print(require 'm')\n"},
                 {"broken.lua", "local x <const> = 1\n"},
                 {"needs_broken.lua", "require 'broken'\n"},
                 {"m.lua", "return 1\n"}});
    struct Case {
        std::vector<std::string> args;
        Bytes err;
    };
    // On Windows, how to keep a template from the C runtime's expansion.
    auto bad_template = [&](const std::string& option, const std::string& tmpl) {
        return "Bad template for option " + option + ": " + tmpl + " (no ? for the module name" +
               (windows() ? "; write " + option + "=TEMPLATES: Windows expands an argument holding ? into file names"
                          : "") +
               ")\r\n";
    };
    const Case cases[] = {
        {{"--follow", "--path=lib/m.lua", "main.lua"}, bad_template("--path", "lib/m.lua")},
        {{"--follow", "--path=?.lua;;lib/m.lua", "main.lua"}, bad_template("--path", "lib/m.lua")},
        {{"--follow", "--cpath=m.so", "main.lua"}, bad_template("--cpath", "m.so")},
        // What Windows makes of a template given as an argument of its own.
        {{"--follow", "--path", windows() ? "?.lua" : "m.lua", "main.lua"}, bad_template("--path", "m.lua")},
        {{"--path=?.lua", "main.lua"}, "Option --path is used with --follow\r\n"},
        {{"--follow", "--path"}, "Missing argument for option --path\r\n"},
        {{"--follow", "--path=?.lua", "broken.lua"}, load_message("broken.lua")},
        // A module required by its constant name stops the run when it does
        // not compile.
        {{"--follow", "--path=?.lua", "needs_broken.lua"}, load_message("broken.lua")},
    };
    for (const auto& c : cases) {
        std::string command;
        for (const auto& arg : c.args)
            command += arg + " ";
        write(exe("app"), "an older program\n");
        RunResult r = pack_app(c.args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, text(c.err)) << command;
        EXPECT_EQ(read(exe("app")), "an older program\n") << command;
    }
}

// A module found under a prefix that does not compile (a Lua 5.3 variant
// beside a 5.1 one) is left out with a note: nothing names it.
TEST_F(Follow, AnUncompilableModuleUnderAPrefixIsLeftOut)
{
    write_files({{"main.lua", "local ops = require('ops.' .. (os.getenv('OPS') or 'lua51'))\nprint(ops.name)\n"},
                 {"ops/lua51.lua", "return { name = '5.1' }\n"},
                 {"ops/lua53.lua", "local x <const> = 1 // 2\nreturn { name = '5.3' }\n"}});
    Bytes program = packed({"--follow", "--path=?.lua", "main.lua"},
                           "Note: main.lua:1: require of \"ops.\" and a computed rest: 2 modules found under it\r\n"
                           "Note: module ops.lua53 left out: it does not compile: " +
                               load_message(found("", "ops/lua53", ".lua")) + "\r\n");
    EXPECT_EQ(entry_names(program), (std::vector<std::string>{"main", "ops.lua51"}));
    EXPECT_EQ(run_alone(program).out, text("5.1\n"));
}

// Real applications packed from their entry script alone, with Debian's
// installed trees and nothing else, run as luajit runs them from source.
class FollowApplications : public Follow {
protected:
    // Debian's Lua tree as the target's packer reaches it: on Windows
    // through Wine's drive Z:, whose default path knows no such tree.
    std::string host_path(const std::string& path) const { return windows() ? "Z:" + path : path; }

    std::vector<std::string> tree_path() const
    {
        if (!windows())
            return {};  // LUA_PATH unset: luajit's default holds /usr/share/lua/5.1
        return {"--path=" + host_path("/usr/share/lua/5.1/?.lua") + ";" + host_path("/usr/share/lua/5.1/?/init.lua")};
    }

    void require_installed(const std::string& entry, const std::string& package)
    {
        ASSERT_TRUE(fs::exists(entry)) << entry << " is missing: install Debian's " << package
                                       << " (scripts/setup.sh all)";
    }

    // The target's C modules where the system's are not its own (Windows,
    // arm64): the suite's folder of them as the C path. Linux x86-64 takes
    // Debian's installed ones along luajit's default C path.
    std::vector<std::string> c_path() const
    {
        if (windows() || target().aarch64) {
            EXPECT_FALSE(target().c_modules.empty()) << "ZEMBLOR_C_MODULES names no folder of the target's C modules";
            return {"--cpath=" + host_path(target().c_modules.string()) + (windows() ? "/?.dll" : "/?.so")};
        }
        return {};
    }

    // The packed program in the test's folder, its C modules inside it: one
    // file on every target.
    Bytes pack_application(const std::string& entry, const std::string& name)
    {
        std::vector<std::string> args = {"-q", "--follow"};
        for (const auto& paths : {tree_path(), c_path()})
            args.insert(args.end(), paths.begin(), paths.end());
        args.push_back(host_path(entry));
        RunResult r = pack_app(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fs::rename(path(exe("app")), path(exe(name)));
        return read(exe(name));
    }

    // The packed program's own searchers find nothing on disk: every
    // module it loads is one it carries.
    RunOptions nothing_installed() const
    {
        RunOptions options;
        options.env["LUA_PATH"] = "./?.lua";
        options.env["LUA_CPATH"] = windows() ? "./?.dll" : "./?.so";
        return options;
    }

    RunResult oracle(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"luajit"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir;
        return run(argv, options, true);
    }
};

TEST_F(FollowApplications, Luacheck)
{
    require_installed("/usr/bin/luacheck", "lua-check");
    write("a.lua", "local x = 1\nfunction f(a)\n  return y\nend\n");
    write("b.lua", "local unused\nprint(undefined_global)\nlocal s = 'fine'\nprint(s)\n");
    write("clean.lua", "local t = {}\nreturn t\n");
    Bytes program = pack_application("/usr/bin/luacheck", "luacheck");

    // Its modules: the entry's requires and theirs, the stages loaded by
    // computed names, its C module; the Lua 5.3 variant of the vendored
    // sha1 left out.
    auto names = entry_names(program);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[1], "luacheck.main");
    for (const char* module : {"argparse", "luacheck", "luacheck.stages.parse", "luacheck.stages.linearize",
                               "luacheck.vendor.sha1", "luacheck.vendor.sha1.pure_lua_ops", "lfs"})
        EXPECT_NE(std::find(names.begin(), names.end(), module), names.end()) << module;
    EXPECT_EQ(std::find(names.begin(), names.end(), "luacheck.vendor.sha1.lua53_ops"), names.end());

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-color", "a.lua", "b.lua", "clean.lua"},
          {"--no-color", "--formatter", "plain", "--codes", "--ranges", "a.lua", "b.lua"},
          {"--no-color", "clean.lua"},
          {"--no-color", "--std", "max", "--globals", "f", "y", "undefined_global", "--", "a.lua", "b.lua"}}) {
        RunResult expected = oracle(concat_args({"/usr/bin/luacheck"}, args));
        RunResult r = run_program(exe("luacheck"), args, nothing_installed());
        EXPECT_EQ(r.out, text(expected.out)) << args[1];
        EXPECT_EQ(r.status, expected.status) << args[1] << "\n" << r.err;
    }
}

TEST_F(FollowApplications, Busted)
{
    require_installed("/usr/bin/busted", "lua-busted");
    write("checks/arith_check.lua",
          "describe('arithmetic', function()\n"
          "  it('adds', function() assert.are.equal(4, 2 + 2) end)\n"
          "  it('concatenates', function() assert.are.same({ 'a' }, { 'a' }) end)\n"
          "  pending('later')\n"
          "end)\n");
    write("checks/strings_check.lua",
          "describe('strings', function()\n"
          "  it('upper', function() assert.is_true(('a'):upper() == 'A') end)\n"
          "end)\n");
    write("failing/fail_check.lua",
          "describe('failing', function()\n"
          "  it('fails', function() assert.are.equal(5, 2 + 2) end)\n"
          "end)\n");
    pack_application("/usr/bin/busted", "busted");
    auto names = entry_names(read(exe("busted")));
    for (const char* module : {"busted.runner", "busted.outputHandlers.TAP", "busted.modules.files.lua",
                               "busted.languages.en", "luassert", "pl.utils", "say", "lfs", "term.core",
                               "system.core"})
        EXPECT_NE(std::find(names.begin(), names.end(), module), names.end()) << module;

    // The time taken differs from run to run.
    auto untimed = [](const Bytes& out) { return std::regex_replace(out, std::regex("[0-9.e+-]+ seconds"), "T seconds"); };
    // luajit's report as the target's program writes it: on Windows lines
    // end in CR LF, and busted names the test files with Windows'
    // separator, as its path library does there.
    auto as_on_target = [&](const Bytes& out) {
        return text(windows() ? std::regex_replace(out, std::regex("(checks|failing)/"), "$1\\") : out);
    };
    for (const char* handler : {"TAP", "plainTerminal", "utfTerminal"}) {
        RunResult expected = oracle({"/usr/bin/busted", "-o", handler, "-p", "_check", "checks"});
        RunResult r = run_program(exe("busted"), {"-o", handler, "-p", "_check", "checks"}, nothing_installed());
        EXPECT_EQ(r.status, 0) << handler << "\n" << r.err;
        EXPECT_EQ(expected.status, 0) << handler;
        EXPECT_EQ(untimed(r.out), as_on_target(untimed(expected.out))) << handler;
    }
    // A failure: busted ends by raising an error on Lua 5.1, which luajit
    // reports with status 1 and a packed program with 3.
    RunResult expected = oracle({"/usr/bin/busted", "-o", "TAP", "-p", "_check", "failing"});
    RunResult r = run_program(exe("busted"), {"-o", "TAP", "-p", "_check", "failing"}, nothing_installed());
    EXPECT_EQ(r.out, as_on_target(expected.out));
    EXPECT_EQ(expected.status, 1);
    EXPECT_EQ(r.status, 3);
}

// The --root folders name the modules: --follow looks for a module in each
// root first (ROOT/?.lua, ROOT/?/init.lua, and the base's C modules),
// in the order given, and along --path after them.
TEST_F(Follow, RootsAreSearchedFirst)
{
    write_files({{"src/main.lua", "local cli = require 'app.cli'\nlocal pkg = require 'pkg'\n"
                                  "local dup = require 'dup'\nlocal two = require 'two'\n"
                                  "print(cli.name, pkg.name, dup.name, two.name)\n"},
                 {"src/app/cli.lua", "return { name = 'cli' }\n"},
                 {"src/pkg/init.lua", "return { name = 'pkg' }\n"},
                 {"src/dup.lua", "return { name = 'dup of the root' }\n"},
                 {"lib/dup.lua", "return { name = 'dup of the path' }\n"},
                 {"more/two.lua", "return { name = 'two of the second root' }\n"},
                 {"more/dup.lua", "return { name = 'dup of the second root' }\n"},
                 {"lib/two.lua", "return { name = 'two of the path' }\n"}});
    Bytes followed = packed({"-q", "--follow", "--root", "src", "--root=more/", "--path=lib/?.lua", "src/main.lua"},
                            "");
    EXPECT_EQ(entry_names(followed), (std::vector<std::string>{"main", "app.cli", "pkg.init", "dup", "two", "pkg"}));
    EXPECT_EQ(run_alone(followed).out, text("cli\tpkg\tdup of the root\ttwo of the second root\n"));
    Bytes given = packed({"-q", "--root", "src", "--root", "more", "src/main.lua", "src/app/cli.lua",
                          "src/pkg/init.lua", "src/dup.lua", "more/two.lua"},
                         "");
    EXPECT_TRUE(followed == given) << "the modules of the roots, packed as if given";

    // A C module of the base's kind in a root is found there too: this one
    // is no library, and is refused as one given by path.
    const std::string suffix = windows() ? ".dll" : ".so";
    write("src/native" + suffix, "not really a library\n");
    write("src/main.lua", "require 'native'\n");
    RunResult r = pack_app({"-q", "--follow", "--root", "src", "src/main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("C module " + found("", "src/native", suffix) + " is not a shared library\r\n"));
}
