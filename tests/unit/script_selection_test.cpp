// Naming below roots, the exclude patterns, and the walk of a folder.
#include "packer/shared/module_name.hpp"
#include "packer/options/options.hpp"
#include "packer/shared/path_pattern.hpp"
#include "packer/inputs/script_folders.hpp"
#include "packer/inputs/script_roots.hpp"

#include "tests/support/folder_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// posix sets neither flag; windows sets both, so backslashes separate and, as the letter-case rows
// show, roots match in any case.
constexpr PathRules posix{false, false};
constexpr PathRules windows{true, true};

// The module name of a script path under some roots.
std::string module_under(const std::string& path, const std::vector<std::string>& roots, PathRules rules)
{
    // Gives the path below the deepest root that holds it; "src/app/x.lua" under "src" becomes
    // "app/x.lua".
    std::string name = name_path(path, roots, rules);
    // Turns the path into the dotted name in place, as the rows show: "app/x.lua" becomes "app.x",
    // and "./main.lua", below no root, becomes "..main".
    module_name_from_path(name);
    return name;
}

}  // namespace

TEST(PathPattern, MatchesWholePaths)
{
    struct Row {
        const char* pattern;
        const char* path;
        bool matches;
    };
    // Each pattern must match the whole path: "*" crosses "/", and "[" opens a set that "!" or "^"
    // negates.
    const Row rows[] = {
        {"old.lua", "old.lua", true},
        {"old.lua", "lib/old.lua", false},            // the whole path, not its end
        {"*.lua", "a.lua", true},
        {"*.lua", "deep/er/a.lua", true},             // "*" crosses "/"
        {"*/old.lua", "old.lua", false},
        {"*/old.lua", "x/y/old.lua", true},
        {"vendor/*", "vendor/a/b.lua", true},
        {"vendor/*", "vendors/a.lua", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*", "a", true},
        {"*a*b*c", "xxaYbZZc", true},
        {"*a*b*c", "xxaYbZZcd", false},
        {"a**b", "a/x/b", true},
        {"?.lua", "a.lua", true},
        {"?.lua", "ab.lua", false},
        {"a?b", "a/b", true},                         // "?" is any one byte
        {"?", "\xc3\xa9", false},                     // one byte, not one UTF-8 letter
        {"??", "\xc3\xa9", true},
        {"[abc].lua", "b.lua", true},
        {"[abc].lua", "d.lua", false},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},                           // "]" first belongs to the set
        {"[!]]", "]", false},
        {"[*]", "*", true},                           // no escape: a set holds "*"
        {"[*]", "a", false},
        {"[?]x", "?x", true},
        {"vendor\\*", "vendor/a.lua", true},          // "\" stands for "/"
        {"Old.lua", "old.lua", false},                // case-sensitive everywhere
        {"*5.3*", "compat/lua5.3/x.lua", true},
    };
    // Each failure names its pattern and its path.
    for (const auto& row : rows)
        EXPECT_EQ(path_matches(row.pattern, row.path), row.matches) << row.pattern << " / " << row.path;
}

TEST(PathPattern, AnOpenSetIsRefused)
{
    // A set must be closed; a "]" right after "[" or "[!" is a member, so "[]" and "[!]" are still
    // open.
    const std::pair<const char*, bool> rows[] = {
        {"*.lua", true}, {"[ab]", true}, {"[]]", true}, {"[!]]", true},
        {"[ab", false},  {"x[", false},  {"[]", false}, {"[!]", false},
    };
    for (const auto& [pattern, valid] : rows)
        EXPECT_EQ(path_pattern_is_valid(pattern), valid) << pattern;
}

TEST(PathPattern, ManyStarsStayFast)
{
    // Backtracking over every star would take exponential time here.
    std::string path(4000, 'a');
    // The pattern ends in "b", so it can never match the 4000 "a"s; the check is only that the
    // call ends, and ends false.
    EXPECT_FALSE(path_matches("*a*a*a*a*a*a*a*a*a*a*b", path));
}

TEST(ScriptRoots, NamesBelowTheDeepestRoot)
{
    struct Row {
        const char* path;
        std::vector<std::string> roots;
        PathRules rules;
        const char* name;
    };
    // Two roots of a usual project: its sources and a rocks tree holding installed modules.
    const std::vector<std::string> project = {"src", "lua_modules/share/lua/5.1"};
    const Row rows[] = {
        {"src/app/x.lua", project, posix, "app.x"},
        {"lua_modules/share/lua/5.1/socket/url.lua", project, posix, "socket.url"},
        {"main.lua", project, posix, "main"},                       // below none: as today
        {"./main.lua", project, posix, "..main"},
        {"srcx/a.lua", project, posix, "srcx.a"},                   // a step, not a prefix of text
        {"src", project, posix, "src"},                             // the root itself is not below it
        {"./src/app/x.lua", project, posix, "app.x"},               // "./" changes nothing
        {"src/app/x.lua", {"./src/"}, posix, "app.x"},
        {"src//app/./x.lua", {"src"}, posix, "app.x"},
        {"x.lua", {"."}, posix, "x"},
        {"./x.lua", {"./"}, posix, "x"},
        // Nested roots: the deepest wins, in whatever order they are given.
        {"src/lib/deep/m.lua", {"src", "src/lib"}, posix, "deep.m"},
        {"src/lib/deep/m.lua", {"src/lib", "src"}, posix, "deep.m"},
        {"src/other/m.lua", {"src/lib", "src"}, posix, "other.m"},
        // ".." is taken lexically, links are not resolved.
        {"src/../x.lua", {"src"}, posix, "src....x"},               // not below src
        {"src/../src/app/x.lua", {"src"}, posix, "app.x"},
        {"src/app/../y.lua", {"src"}, posix, "y"},
        {"../lib/a.lua", {"../lib"}, posix, "a"},
        {"../../x.lua", {".."}, posix, "......x"},                  // above the root
        {"lib/a.lua", {"x/../lib"}, posix, "a"},
        // Absolute and relative never meet.
        {"/opt/lib/a.lua", {"/opt/lib"}, posix, "a"},
        {"/opt/lib/a.lua", {"opt/lib"}, posix, "/opt.lib.a"},
        {"opt/lib/a.lua", {"/opt/lib"}, posix, "opt.lib.a"},
        {"/a.lua", {"/"}, posix, "a"},
        // Backslashes: separators on Windows only.
        {"src\\app\\x.lua", {"src"}, windows, "app.x"},
        {"src/app\\x.lua", {"src\\"}, windows, "app.x"},
        {"lua_modules\\share\\lua\\5.1/socket/url.lua", project, windows, "socket.url"},
        {".\\src\\app\\x.lua", {"src"}, windows, "app.x"},
        {"src\\app\\x.lua", {"src"}, posix, "src.app.x"},
        {"C:\\p\\src\\a.lua", {"C:\\p\\src"}, windows, "a"},
        // Letter case: one file on Windows; the name keeps the path's case.
        {"SRC/App/x.lua", {"src"}, windows, "App.x"},
        {"SRC/App/x.lua", {"src"}, posix, "SRC.App.x"},
        {"src/\xc3\x89t\xc3\xa9/x.lua", {"src/\xc3\xa9t\xc3\xa9"}, windows, "src.\xc3\x89t\xc3\xa9.x"},
    };
    // A Windows row says so in its failure message, since the same path can name differently under
    // posix.
    for (const auto& row : rows) {
        EXPECT_EQ(module_under(row.path, row.roots, row.rules), row.name)
            << row.path << (row.rules.backslash_separates ? " (Windows)" : "");
    }
}

TEST(ScriptRoots, PathBelowRoot)
{
    // The rest below the root, always with "/" separators, even when backslashes separated the
    // input.
    EXPECT_EQ(path_below_root("src/a/b.lua", "src", posix), "a/b.lua");
    EXPECT_EQ(path_below_root("src\\a\\b.lua", "src", windows), "a/b.lua");
    // An empty string when the path is not below the root.
    EXPECT_EQ(path_below_root("lib/a.lua", "src", posix), "");
}

namespace {

// Copies the arguments and puts the program name first, as a real argv has; each data() points
// into that copy, which lives until read_options returns. Returns the index of the first script,
// or -1 when the options do not lead to a run.
int read(std::vector<std::string> args, ScriptSelection& selection)
{
    args.insert(args.begin(), "zemblor");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    Options options;
    OptionsStatus status = read_options(static_cast<int>(argv.size()), argv.data(), options);
    selection = options.selection;
    return status == OptionsStatus::run ? options.first_script : -1;
}

}  // namespace

TEST(SelectionOptions, RepeatedAndInBothForms)
{
    ScriptSelection selection;
    // argv[0] is "zemblor", the six option words fill 1 to 6, so main.lua is at index 7.
    EXPECT_EQ(read({"--root", "src", "--root=lib", "--exclude", "*5.3*", "--exclude=t/*", "main.lua"},
                   selection),
              7);
    EXPECT_EQ(selection.roots, (std::vector<std::string>{"src", "lib"}));
    EXPECT_EQ(selection.excludes, (std::vector<std::string>{"*5.3*", "t/*"}));

    // After the first script path they are script paths.
    EXPECT_EQ(read({"main.lua", "--root", "src"}, selection), 1);
    EXPECT_TRUE(selection.roots.empty());
}

TEST(SelectionOptions, BadValuesAreRefused)
{
    // Missing values, empty values after "=", and a pattern with an open set; each must give -1
    // and write something to the standard error stream.
    const std::vector<std::vector<std::string>> rows = {
        {"--root"},  {"--exclude"}, {"--root="}, {"--exclude="}, {"--exclude", "[ab", "main.lua"},
    };
    for (const auto& args : rows) {
        ScriptSelection selection;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read(args, selection), -1) << args[0];
        EXPECT_NE(testing::internal::GetCapturedStderr(), "") << args[0];
    }
}

class FolderWalk : public FolderTest {
protected:
    // The test folder is created under a name starting with this prefix; dir holds its path.
    FolderWalk() : FolderTest("zemblor-walk-") {}
    std::string top() const { return dir.string(); }
};

TEST_F(FolderWalk, LuaFilesInByteOrderOfTheirPaths)
{
    // Only names ending exactly in ".lua" count: "x.LUA", "x.lua.bak", "notes.txt" and "d/readme"
    // must not be listed.
    for (const char* name : {"b.lua", "a.lua", "a/z.lua", "a-b.lua", "B.lua", "a/b/c.lua", "notes.txt",
                             "x.lua.bak", "x.LUA", "d/readme", "e/f/g/h.lua", "\xc3\xa9.lua"})
        touch(name);
    // A folder with no files adds nothing to the list.
    fs::create_directories(dir / "empty");
    std::vector<std::string> found;
    // 0 on success; found holds paths relative to the folder walked.
    ASSERT_EQ(scripts_in_folder(top(), {}, found), 0);
    // '-' < '.' < '/': whole paths compared byte by byte, not folder by folder.
    EXPECT_EQ(found, (std::vector<std::string>{"B.lua", "a-b.lua", "a.lua", "a/b/c.lua", "a/z.lua",
                                               "b.lua", "e/f/g/h.lua", "\xc3\xa9.lua"}));
}

TEST_F(FolderWalk, LinksToFoldersAreNotFollowed)
{
    touch("lib/a.lua");
    touch("other/b.lua");
    // A link back to the parent: were it followed, the walk would go round without end.
    fs::create_directory_symlink("..", dir / "lib" / "loop");
    fs::create_directory_symlink("../other", dir / "lib" / "other");
    fs::create_symlink("a.lua", dir / "lib" / "same.lua");       // a link to a file is a file
    // A link to nothing is not listed, though its name ends in ".lua".
    fs::create_symlink("nothing.lua", dir / "lib" / "dangling.lua");
    std::vector<std::string> found;
    ASSERT_EQ(scripts_in_folder((dir / "lib").string(), {}, found), 0);
    EXPECT_EQ(found, (std::vector<std::string>{"a.lua", "same.lua"}));
}

TEST_F(FolderWalk, ExcludedAndEmptyFolders)
{
    touch("lib/a.lua");
    touch("lib/compat/five3.lua");
    touch("lib/compat/five1.lua");
    touch("docs/readme.txt");
    std::vector<std::string> found;
    // "*3.lua" reaches "compat/five3.lua" because "*" crosses "/"; "nothing" matches no path, and
    // a pattern that matches nothing is no error.
    ASSERT_EQ(scripts_in_folder((dir / "lib").string(), {"*3.lua", "nothing"}, found), 0);
    EXPECT_EQ(found, (std::vector<std::string>{"a.lua", "compat/five1.lua"}));

    struct Row {
        std::string folder;
        std::vector<std::string> excludes;
        std::string message;
    };
    // Each failure returns 1 and prints its message, ending in "\r\n", on the standard error
    // stream.
    const Row rows[] = {
        {(dir / "docs").string(), {}, "No Lua script in folder " + (dir / "docs").string() + "\r\n"},
        {(dir / "lib").string(), {"*"}, "Every Lua script in folder " + (dir / "lib").string() + " is excluded\r\n"},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(scripts_in_folder(row.folder, row.excludes, found), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    }
}

TEST_F(FolderWalk, GatheredScriptsKeepTheirOrderAndNames)
{
    touch("src/app/x.lua");
    touch("src/app/init.lua");
    touch("src/old.lua");
    touch("main.lua");
    const std::string src = (dir / "src").string();
    const std::string main = (dir / "main.lua").string();
    // The roots hold src and the excludes hold "old.lua", matched against the path below that
    // root.
    ScriptSelection selection{{src}, {"old.lua"}};
    std::vector<Script> scripts;
    // The main script, the src folder itself with a trailing "/", and "old.lua" named directly.
    ASSERT_EQ(gather_scripts({main, src + "/", src + "/old.lua"}, selection, scripts), 0);
    // Files named directly are never excluded; the main script comes first.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {main, main},
        {src + "/app/init.lua", "app/init.lua"},
        {src + "/app/x.lua", "app/x.lua"},
        {src + "/old.lua", "old.lua"},
    };
    ASSERT_EQ(scripts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(scripts[i].path, expected[i].first);
        EXPECT_EQ(scripts[i].name_path, expected[i].second);
    }
}
