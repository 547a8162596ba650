// Libraries laid out as Lua installs them, with a package's main module in
// a/b/init.lua: packed by their paths, require "a.b" finds that chunk.
#include "harness.hpp"

#include <algorithm>

namespace {

using Scripts = std::vector<std::pair<std::string, Bytes>>;

// A package "geo" whose modules require it, and a package inside it.
const Scripts geo_package = {
    {"main.lua",
     "local point = require('geo.point')\n"
     "local geo = require('geo')\n"
     "local shapes = require('geo.shapes')\n"
     "print(geo.name, geo.version, point.describe(3, 4))\n"
     "print(shapes.square(point.new(1, 2), 5))\n"
     "print(package.loaded['geo'] == geo, package.loaded['geo.init'])\n"},
    {"geo/point.lua",
     "local geo = require('geo')\n"
     "local M = {}\n"
     "function M.new(x, y) return { x = x, y = y } end\n"
     "function M.describe(x, y) return geo.name .. '.point(' .. x .. ', ' .. y .. ')' end\n"
     "return M\n"},
    {"geo/init.lua", "return { name = 'geo', version = '1.0' }\n"},
    {"geo/shapes/init.lua",
     "local geo = require('geo')\n"
     "local point = require('geo.point')\n"
     "return { square = function(p, side)\n"
     "  return geo.name .. '.square at ' .. point.describe(p.x, p.y) .. ' side ' .. side\n"
     "end }\n"},
};

const Bytes geo_output =
    "geo\t1.0\tgeo.point(3, 4)\n"
    "geo.square at geo.point(1, 2) side 5\n"
    "true\tnil\n";

// Lua files are looked for in the program's own folder only, as a package
// is installed: "?/init.lua" after "?.lua".
const std::map<std::string, std::string> lua_path = {{"LUA_PATH", "?.lua;?/init.lua"}};

class Packages : public E2E {
protected:
    void write_scripts(const Scripts& scripts)
    {
        for (const auto& [script, source] : scripts)
            write(script, source);
    }

    // Packs the scripts in this order and moves the program into the folder
    // "empty", where no file on disk can stand in for a module.
    Bytes pack_alone(const std::vector<std::string>& scripts, const std::vector<std::string>& options = {})
    {
        pack("runtime-console", exe("app"), scripts, options);
        Bytes file = read(exe("app"));
        fs::create_directories(path("empty"));
        fs::rename(path(exe("app")), path("empty") / exe("app"));
        return file;
    }

    RunResult run_alone()
    {
        RunOptions options;
        options.cwd = path("empty");
        options.env = lua_path;
        return run_program(exe("app"), {}, options);
    }

    // Every entry's name (without its NUL) and its chunk, in directory order.
    static std::vector<std::pair<std::string, std::uint32_t>> entries_of(const Bytes& file)
    {
        std::vector<std::pair<std::string, std::uint32_t>> entries;
        for (const auto& e : read_payload(file).entries)
            entries.emplace_back(e.name.substr(0, e.name.size() - 1), e.chunk_offset);
        return entries;
    }

    // The chunk offset of the entry of a name (the last, as the runtime finds it).
    static std::uint32_t chunk_of(const Bytes& file, const std::string& name)
    {
        std::uint32_t offset = 0;
        for (const auto& [entry, chunk] : entries_of(file))
            if (entry == name)
                offset = chunk;
        return offset;
    }
};

}  // namespace

TEST_F(Packages, APackageWithInitRunsAsInstalled)
{
    write_scripts(geo_package);
    RunResult oracle = luajit({"main.lua"}, lua_path);
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    ASSERT_EQ(oracle.out, text(geo_output));

    // The init scripts given among the others, before and after their
    // submodules, on the command line and in a list (with the target's own
    // separators: backslashes on Windows).
    const std::vector<std::string> modules = {"geo/point.lua", "geo/init.lua", "geo/shapes/init.lua"};
    Bytes list;
    for (auto module : modules) {
        if (windows())
            std::replace(module.begin(), module.end(), '/', '\\');
        list += module + "\n";
    }
    write("modules.txt", list);
    struct Way {
        const char* what;
        std::vector<std::string> scripts;
        std::vector<std::string> options;
    };
    const Way ways[] = {
        {"by paths", {"main.lua", "geo/point.lua", "geo/init.lua", "geo/shapes/init.lua"}, {}},
        {"by a list", {"main.lua"}, {"-f", "modules.txt"}},
    };
    Bytes first;
    for (const auto& way : ways) {
        fs::remove_all(path("empty"));
        Bytes file = pack_alone(way.scripts, way.options);
        RunResult r = run_alone();
        EXPECT_EQ(r.status, 0) << way.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << way.what;
        EXPECT_EQ(r.out, oracle.out) << way.what;

        // The scripts' entries as always, then one per package, in script order.
        auto entries = entries_of(file);
        ASSERT_EQ(entries.size(), 6u) << way.what;
        ReadPayload p = read_payload(file);
        EXPECT_EQ(p.entry_count, 6u) << way.what;
        const char* names[] = {"main", "geo.point", "geo.init", "geo.shapes.init", "geo", "geo.shapes"};
        for (std::size_t i = 0; i < entries.size(); i++)
            EXPECT_EQ(entries[i].first, names[i]) << way.what;
        EXPECT_EQ(p.entries[4].chunk_offset, p.entries[2].chunk_offset) << way.what;
        EXPECT_EQ(p.entries[4].chunk_size, p.entries[2].chunk_size) << way.what;
        EXPECT_EQ(p.entries[5].chunk_offset, p.entries[3].chunk_offset) << way.what;
        EXPECT_EQ(p.entries[5].chunk_size, p.entries[3].chunk_size) << way.what;
        EXPECT_EQ(p.directory_offset + p.directory_size + 24, file.size()) << way.what;
        EXPECT_EQ(p.directory_size, (8 + 5) + (8 + 10) + (8 + 9) + (8 + 16) + (8 + 4) + (8 + 11))
            << way.what;
        // The same scripts in the same order: the same bytes either way.
        if (first.empty())
            first = file;
        else
            EXPECT_EQ(file, first) << way.what;
    }
}

TEST_F(Packages, TheReportShowsTheScriptsOnly)
{
    write_scripts(geo_package);
    copy_stub("runtime-console", "stub.base");
    RunResult r = zemblor({"-b", "stub.base", "-o", exe("app"), "main.lua", "geo/init.lua", "geo/point.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The banner's three lines, then one line per script.
    std::vector<std::string> names;
    const Bytes end = text("\r\n");
    std::size_t at = 0;
    for (int line = 0; at < r.out.size(); line++) {
        std::size_t next = r.out.find(end, at);
        ASSERT_NE(next, Bytes::npos);
        if (line >= 3)
            names.push_back(r.out.substr(at, r.out.find(": ", at) - at));
        at = next + end.size();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"main", "geo.init", "geo.point"}));
    EXPECT_EQ(read_payload(read(exe("app"))).entry_count, 4u);
}

TEST_F(Packages, AModuleOfThePackagesNameWinsInEitherOrder)
{
    write("main.lua", "print(require('a.b'), require('a.b.init'))\n");
    write("a/b.lua", "return 'a/b.lua'\n");
    write("a/b/init.lua", "return 'a/b/init.lua'\n");
    RunResult oracle = luajit({"main.lua"}, lua_path);
    ASSERT_EQ(oracle.out, text("a/b.lua\ta/b/init.lua\n")) << oracle.err;

    const std::vector<std::string> orders[] = {
        {"main.lua", "a/b.lua", "a/b/init.lua"},
        {"main.lua", "a/b/init.lua", "a/b.lua"},
    };
    for (const auto& scripts : orders) {
        fs::remove_all(path("empty"));
        Bytes file = pack_alone(scripts);
        RunResult r = run_alone();
        EXPECT_EQ(r.status, 0) << scripts[1] << "\n" << r.err;
        EXPECT_EQ(r.out, oracle.out) << scripts[1];
        // No alias: the directory holds the scripts' entries alone.
        auto entries = entries_of(file);
        ASSERT_EQ(entries.size(), 3u) << scripts[1];
        EXPECT_EQ(read_payload(file).entry_count, 3u) << scripts[1];
        EXPECT_EQ(entries[0].first, "main");
        EXPECT_EQ(chunk_of(file, "a.b"), entries[scripts[1] == "a/b.lua" ? 1 : 2].second) << scripts[1];
    }
}

TEST_F(Packages, NoAliasForTheMainScriptNorATopLevelInit)
{
    write("a/b/init.lua", "print(require('init'), package.loaded['a.b'])\n");
    write("init.lua", "return 'top'\n");
    write("c/init/x.lua", "return 'x'\n");
    Bytes file = pack_alone({"a/b/init.lua", "init.lua", "c/init/x.lua"});
    RunResult r = run_alone();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("top\tnil\n"));
    auto entries = entries_of(file);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "a.b.init");
    EXPECT_EQ(entries[1].first, "init");
    EXPECT_EQ(entries[2].first, "c.init.x");

    // The main script given again as a module: that one is a package.
    fs::remove_all(path("empty"));
    write("main.lua", "print(require('a.b') == require('a.b.init'))\n");
    write("a/b/init.lua", "return {}\n");
    file = pack_alone({"main.lua", "a/b/init.lua"});
    r = run_alone();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("false\n")) << "two loads of one chunk under two names";
    entries = entries_of(file);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].first, "a.b");
    EXPECT_EQ(entries[2].second, entries[1].second);
}
