// A project packed as it is laid out: folders as script paths, module
// names taken below --root folders, files left out by --exclude.
#include "harness.hpp"

#include <algorithm>

namespace {

using Scripts = std::vector<std::pair<std::string, Bytes>>;

const std::string rocks = "lua_modules/share/lua/5.1";

// A project with its own modules in src/ and its dependencies as LuaRocks
// installs them: a package with an init.lua, a module that requires
// another package, a file the engine cannot compile (Lua 5.3 only) and the
// files of a tree that are no scripts.
const Scripts project = {
    {"main.lua",
     "local x = require('app.x')\n"
     "local y = require('app.y')\n"
     "print(x.describe({ 3, 1, 2 }))\n"
     "print(y.greet('rocks'))\n"
     "print(package.loaded['json'] ~= nil, package.loaded['json.init'])\n"},
    {"src/app/x.lua",
     "local strings = require('util.strings')\n"
     "local json = require('json')\n"
     "return { describe = function(t) return strings.shout(json.encode(t)) end }\n"},
    {"src/app/y.lua", "return { greet = function(who) return 'hello, ' .. who end }\n"},
    {rocks + "/json/init.lua",
     "local encode = require('json.encode')\n"
     "return { encode = encode, name = 'json' }\n"},
    {rocks + "/json/encode.lua",
     "return function(t) return '[' .. table.concat(t, ',') .. ']' end\n"},
    {rocks + "/util/strings.lua",
     "local json = require('json')\n"
     "return { shout = function(s) return json.name .. ':' .. s:upper() .. '!' end }\n"},
    {rocks + "/compat53/module.lua", "local x <const> = 1 // 2\nreturn x\n"},
    {rocks + "/compat53/README.md", "not a script\n"},
    {"lua_modules/lib/lua/5.1/README", "C modules go here\n"},
};

// The entries of the project's program, in directory order: the scripts as
// given, the folders' files in byte order of their paths, then the alias
// of the package's init script.
const std::vector<std::string> project_names = {
    "main", "app.x", "app.y", "json.encode", "json.init", "util.strings", "json",
};

std::vector<std::string> entry_names(const Bytes& file)
{
    std::vector<std::string> names;
    for (const auto& e : read_payload(file).entries)
        names.push_back(e.name.substr(0, e.name.size() - 1));
    return names;
}

// The same path with the Windows separator.
std::string backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

class ScriptFolders : public E2E {
protected:
    void write_scripts(const Scripts& scripts)
    {
        for (const auto& [script, source] : scripts)
            write(script, source);
    }

    // Packs behind the target's console stub into app (app.exe); the
    // options go before the script paths.
    RunResult pack_app(const std::vector<std::string>& args)
    {
        copy_stub("runtime-console", "stub.base");
        std::vector<std::string> all = {"-q", "-b", "stub.base", "-o", exe("app")};
        all.insert(all.end(), args.begin(), args.end());
        RunResult r = zemblor(all);
        fs::remove(dir / "stub.base");
        return r;
    }

    // Packs and asserts success; yields the program's bytes.
    Bytes packed(const std::vector<std::string>& args)
    {
        RunResult r = pack_app(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return exists(exe("app")) ? read(exe("app")) : Bytes();
    }

    // The chunk of every entry inflates to the engine's dump of the file
    // it is named from.
    void expect_chunks_of(const Bytes& file, const std::vector<std::string>& scripts)
    {
        ReadPayload p = read_payload(file);
        ASSERT_GE(p.entries.size(), scripts.size());
        for (std::size_t i = 0; i < scripts.size(); i++) {
            auto dump = inflate_stream(file.substr(p.entries[i].chunk_offset, p.entries[i].chunk_size));
            ASSERT_TRUE(dump) << scripts[i];
            EXPECT_EQ(*dump, engine_dump(scripts[i], true)) << scripts[i];
        }
    }

    // The engine's message for a script it cannot load.
    Bytes load_message(const std::string& script)
    {
        RunResult r = luajit({"-e", "local f, e = loadfile('" + script + "') io.write(e)"});
        EXPECT_EQ(r.status, 0);
        return text(r.out);
    }
};

}  // namespace

TEST_F(ScriptFolders, AProjectWithItsRocksInOneCommand)
{
    write_scripts(project);
    RunResult oracle = luajit({"main.lua"}, {{"LUA_PATH", "src/?.lua;" + rocks + "/?.lua;" + rocks + "/?/init.lua"}});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    ASSERT_EQ(oracle.out, text("json:[3,1,2]!\nhello, rocks\ntrue\tnil\n"));

    const std::vector<std::string> command = {"--root", "src", "--root", rocks, "--exclude", "compat53/*",
                                              "main.lua", "src", rocks};
    Bytes program = packed(command);
    EXPECT_EQ(entry_names(program), project_names);
    expect_chunks_of(program, {"main.lua", "src/app/x.lua", "src/app/y.lua", rocks + "/json/encode.lua",
                               rocks + "/json/init.lua", rocks + "/util/strings.lua"});
    RunResult r = run_alone(program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, oracle.out);

    // Roots and folders with a "./" in front or a separator behind, and
    // the --name=VALUE form: the same program.
    Bytes written_otherwise = packed({"--root=./src/", "--root", "./" + rocks, "--exclude=compat53/*",
                                      "main.lua", "./src/", rocks + "/"});
    EXPECT_TRUE(written_otherwise == program);

    if (windows()) {
        // The same command with Windows' separators gives the bytes the
        // Linux zemblor writes from the command with slashes.
        std::vector<std::string> with_backslashes;
        for (const auto& arg : command)
            with_backslashes.push_back(arg == "compat53/*" ? arg : backslashed(arg));
        Bytes windows_made = packed(with_backslashes);
        copy_stub("runtime-console", "stub.base");
        std::vector<std::string> argv = {(target().linux_dist / "zemblor").string(), "-q", "-b", "stub.base",
                                         "-o", "linux-made"};
        argv.insert(argv.end(), command.begin(), command.end());
        RunOptions options;
        options.cwd = dir;
        RunResult linux = run(argv, options, true);
        ASSERT_EQ(linux.status, 0) << linux.err;
        EXPECT_TRUE(windows_made == read("linux-made"));
        EXPECT_TRUE(windows_made == program);
    }
}

TEST_F(ScriptFolders, FolderOrderAndNames)
{
    // Byte order of the whole paths below the folder: "B" < "a-" < "a." < "a/".
    const Scripts lib = {
        {"lib/b.lua", "return 'b'\n"},
        {"lib/a.lua", "return 'a'\n"},
        {"lib/a/z.lua", "return 'a.z'\n"},
        {"lib/a/init.lua", "return 'a.init'\n"},
        {"lib/a-b.lua", "return 'a-b'\n"},
        {"lib/B.lua", "print('B is the main script', ...)\n"},
        {"lib/notes.txt", "not a script\n"},
        {"lib/x.LUA", "not packed: the suffix is .lua\n"},
        {"lib/empty/.keep", ""},
    };
    write_scripts(lib);
    const std::vector<std::string> files = {"lib/B.lua", "lib/a-b.lua", "lib/a.lua", "lib/a/init.lua",
                                            "lib/a/z.lua", "lib/b.lua"};
    write("list.txt", windows() ? "lib\\\n" : "lib/\n");

    struct Way {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    const Way ways[] = {
        {"a folder", {"lib"}, {"lib.B", "lib.a-b", "lib.a", "lib.a.init", "lib.a.z", "lib.b"}},
        {"a folder in a list", {"-f", "list.txt"}, {"lib.B", "lib.a-b", "lib.a", "lib.a.init", "lib.a.z", "lib.b"}},
        {"below a root", {"--root", "lib", "lib"}, {"B", "a-b", "a", "a.init", "a.z", "b"}},
    };
    for (const auto& way : ways) {
        Bytes program = packed(way.args);
        EXPECT_EQ(entry_names(program), way.names) << way.what;
        expect_chunks_of(program, files);
        // A folder first: its first file in byte order is the main script.
        RunResult r = run_alone(program);
        EXPECT_EQ(r.status, 0) << way.what << "\n" << r.err;
        EXPECT_EQ(r.out, text("B is the main script\n")) << way.what;
    }
}

TEST_F(ScriptFolders, ExcludeLeavesOutAnUncompilableFile)
{
    write_scripts({{"main.lua", "print(require('good'))\n"},
                   {"lib/good.lua", "return 'good'\n"},
                   {"lib/vendor/five3.lua", "return 1 // 2\n"}});
    write(exe("app"), "an older program\n");

    // Without --exclude the file stops the run with the engine's message;
    // the older program stays.
    RunResult failed = pack_app({"--root", "lib", "main.lua", "lib"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, load_message("lib/vendor/five3.lua"));
    EXPECT_EQ(read(exe("app")), "an older program\n");

    for (const char* pattern : {"vendor/*", "*five3.lua", "*/five?.lua", "vendor/[f]*"}) {
        Bytes program = packed({"--root", "lib", "--exclude", pattern, "main.lua", "lib"});
        EXPECT_EQ(entry_names(program), (std::vector<std::string>{"main", "good"})) << pattern;
        RunResult r = run_alone(program);
        EXPECT_EQ(r.out, text("good\n")) << pattern;
    }

    // The pattern is matched below the folder, not against the path given;
    // a file named directly is never left out.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--exclude", "lib/vendor/*", "main.lua", "lib"},
             {"--exclude", "vendor/*", "main.lua", "lib/vendor/five3.lua"}}) {
        RunResult r = pack_app(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, load_message("lib/vendor/five3.lua")) << args[1];
    }
}

TEST_F(ScriptFolders, ALinkLoopIsNotFollowed)
{
    write_scripts({{"lib/a.lua", "print('a')\n"}, {"lib/sub/b.lua", "return 'b'\n"}, {"elsewhere/c.lua", "return 'c'\n"}});
    fs::create_directory_symlink("..", path("lib/sub/loop"));
    fs::create_directory_symlink("../elsewhere", path("lib/linked"));
    Bytes program = packed({"lib"});
    EXPECT_EQ(entry_names(program), (std::vector<std::string>{"lib.a", "lib.sub.b"}));
    RunResult r = run_alone(program);
    EXPECT_EQ(r.out, text("a\n"));

    // A link named on the command line is entered: the user chose it.
    program = packed({"lib/linked"});
    EXPECT_EQ(entry_names(program), (std::vector<std::string>{"lib.linked.c"}));
}

TEST_F(ScriptFolders, NestedRoots)
{
    write_scripts({{"src/main.lua", "print(require('a').name, require('b.c').name)\n"},
                   {"src/a.lua", "return { name = 'a' }\n"},
                   {"src/vendor/b/c.lua", "return { name = 'b.c' }\n"},
                   {"other/d.lua", "return {}\n"}});
    const std::string vendor = windows() ? "src\\vendor" : "src/vendor";
    write("list.txt", windows() ? "src\\vendor\\b\\c.lua\nother\\d.lua\n" : "src/vendor/b/c.lua\nother/d.lua\n");
    // The deepest root names a script, whatever the order of the roots.
    for (const auto& roots : std::vector<std::vector<std::string>>{{"--root", "src", "--root", vendor},
                                                                   {"--root", vendor, "--root", "src"}}) {
        std::vector<std::string> args = roots;
        for (const char* more : {"-f", "list.txt", "src/main.lua", "src/a.lua"})
            args.push_back(more);
        Bytes program = packed(args);
        EXPECT_EQ(entry_names(program), (std::vector<std::string>{"main", "a", "b.c", "other.d"}));
        RunResult r = run_alone(program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text("a\tb.c\n"));
    }
}

TEST_F(ScriptFolders, FailuresLeaveTheOutputAsItWas)
{
    write_scripts({{"main.lua", "print('main')\n"}, {"docs/readme.txt", "no script\n"}, {"lib/a.lua", "return 1\n"}});
    struct Case {
        std::vector<std::string> args;
        Bytes err;
    };
    const Case cases[] = {
        {{"main.lua", "docs"}, text("No Lua script in folder docs\r\n")},
        // The "=" form: on Windows the C runtime would expand a lone "*" into
        // the folder's file names.
        {{"--exclude=*", "main.lua", "lib"}, text("Every Lua script in folder lib is excluded\r\n")},
        {{"main.lua", "missing"}, load_message("missing")},
        {{"main.lua", "missing/"}, load_message("missing/")},
        {{"--root"}, text("Missing argument for option --root\r\n")},
        {{"--exclude"}, text("Missing argument for option --exclude\r\n")},
        {{"--root=", "main.lua"}, text("Empty folder for option --root\r\n")},
        {{"--exclude", "[a", "main.lua", "lib"}, text("Bad pattern for option --exclude: [a\r\n")},
    };
    for (const auto& c : cases) {
        write(exe("app"), "an older program\n");
        auto before = fs::directory_iterator(dir);
        std::size_t files_before = std::distance(before, fs::directory_iterator());
        RunResult r = pack_app(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(read(exe("app")), "an older program\n") << c.args[0];
        // No temporary file left beside it either.
        std::size_t files_after = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        EXPECT_EQ(files_after, files_before) << c.args[0];
    }
}

TEST_F(ScriptFolders, RootsOnTheHostsOwnTerms)
{
    // Windows: one folder whatever the letter case, "\" a separator too;
    // the name keeps the path's case. Linux: neither.
    write_scripts({{"src/App/x.lua", "print('x')\n"}});
    Bytes program = packed({"--root", "SRC", "--root", "src\\App", "src/App/x.lua"});
    EXPECT_EQ(entry_names(program), std::vector<std::string>{windows() ? "x" : "src.App.x"});
    program = packed({"--root", "SRC", "src/App/x.lua"});
    EXPECT_EQ(entry_names(program), std::vector<std::string>{windows() ? "App.x" : "src.App.x"});
}
