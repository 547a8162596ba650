// Windows programs as Windows users expect them: one file that carries the
// engine; C modules through the forwarder lua51.dll, never a second engine
// in the process; UTF-8 arguments, file names and environment whatever the
// system's ANSI code page (Wine gives 1252 under C.UTF-8).
#include "callback_checks.hpp"
#include "harness.hpp"

#include <algorithm>

namespace {

// Six bytes of UTF-8 (three two-byte letters), so Lua's # gives 6 for it; code page 1252 has none
// of these letters, so any trip through ANSI calls would change the bytes.
const std::string cyrillic = "\xD0\x96\xD1\x83\xD0\xBA";  // Жук
// Also six bytes (two three-byte letters), which is why the UTF-8 test expects "\t6\n" after it.
const std::string cjk = "\xE6\xBC\xA2\xE5\xAD\x97";       // 漢字

// Packed programs run under Wine as a Windows user would run them; every test of this fixture and
// its subclass is skipped on other targets.
class WindowsPrograms : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (!windows())
            GTEST_SKIP() << "a Windows matter";
    }

    // Run options: in folder (of the test's), no lua51.dll on any search
    // path, a Unix locale whose Windows code page is not UTF-8.
    RunOptions in_folder(const std::string& folder) const
    {
        RunOptions options;
        // The program is run from the folder it was shipped to, so relative names in its scripts
        // and a ".\" C path resolve there.
        options.cwd = dir / folder;
        // An empty WINEPATH adds no folder to the DLL search, so any lua51.dll found has to come
        // from the program's own folder.
        options.env["WINEPATH"] = "";
        // Under this Unix locale Wine's ANSI code page is 1252, not UTF-8, so the UTF-8 handling
        // of the programs is really exercised.
        options.env["LC_ALL"] = "C.UTF-8";
        return options;
    }

    // Moves a packed program into a new folder, with copies of files.
    void ship(const std::string& program, const std::string& folder,
              const std::vector<fs::path>& files = {})
    {
        fs::create_directories(path(folder));
        // The program is moved, not copied, so the test's folder no longer has it and the same
        // program name can be packed again on the next loop pass.
        fs::rename(path(program), path(folder + "/" + program));
        // copy_file with default options fails if the file is already there, so each folder gets a
        // given file only once.
        for (const auto& file : files)
            fs::copy_file(file, path(folder + "/" + file.filename().string()));
    }

    // The folder's file names, sorted.
    std::vector<std::string> listing(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(folder)))
            names.push_back(entry.path().filename().string());
        // Sorted so comparisons do not depend on the order the directory lists its entries in.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A Windows path of the test's folder, as Wine shows it (drive Z: is /).
    std::string windows_path(const std::string& name) const
    {
        // For example, a dir of /tmp/t and a name of two_x give "Z:/tmp/t/two_x", then
        // "Z:\tmp\t\two_x" after the replacement below.
        std::string p = "Z:" + (dir / name).string();
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    }
};

// C modules built against the engine's own lua51.dll, and that full engine
// (scripts/suites/windows.sh names them).
class WindowsCModules : public WindowsPrograms {
protected:
    void SetUp() override
    {
        WindowsPrograms::SetUp();
        // GTEST_SKIP in the base SetUp only leaves that function; without this check the asserts
        // below would fail on targets the base skipped.
        if (IsSkipped())
            return;
        // A missing setting is a failure, not a skip, so an unconfigured run cannot pass these
        // tests silently.
        ASSERT_FALSE(target().c_modules.empty())
            << "ZEMBLOR_C_MODULES names no folder (scripts/suites/windows.sh builds the modules)";
        ASSERT_FALSE(target().full_engine.empty()) << "ZEMBLOR_FULL_ENGINE names no lua51.dll";
        for (const char* module : {"lfs.dll", "callback.dll"})
            ASSERT_TRUE(fs::exists(target().c_modules / module)) << module;
    }

    std::vector<fs::path> modules() const
    {
        return {target().c_modules / "lfs.dll", target().c_modules / "callback.dll"};
    }
    // The forwarder lua51.dll from the distribution, shipped beside packed programs in place of
    // the engine's own DLL.
    fs::path forwarder() const { return target().dist / "lua51.dll"; }
};

// The script removes the folder and file it makes, so the folder is as shipped again for the later
// run of luajit.exe there; lfs.currentdir():sub(-5) keeps "\made", the last five characters of the
// Windows path. The final loadlib opens callback.dll a second time and must give back the table
// require returned.
const Bytes c_module_script =
    "local lfs = require('lfs')\n"
    "local cb = require('callback')\n"
    "print(lfs._VERSION)\n"
    "print(lfs.mkdir('made'), lfs.attributes('made', 'mode'))\n"
    "local f = assert(io.open('made/file.txt', 'wb')) f:write('12345') f:close()\n"
    "print(lfs.attributes('made/file.txt', 'size'))\n"
    "local names = {}\n"
    "for name in lfs.dir('made') do names[#names + 1] = name end\n"
    "table.sort(names)\n"
    "print(table.concat(names, ' '))\n"
    "print(lfs.chdir('made'), lfs.currentdir():sub(-5), lfs.chdir('..'))\n"
    "print(os.remove('made/file.txt'), lfs.rmdir('made'), lfs.attributes('made') == nil)\n"
    "print(pcall(lfs.mkdir))\n" +
    callback_checks +
    "local open = package.loadlib('callback.dll', 'luaopen_callback')\n"
    "print(type(open), open() == cb)\n";

// What the script prints: the same through the forwarder as with the
// engine's own lua51.dll.
const Bytes c_module_output =
    "LuaFileSystem 1.8.0\n"
    "true\tdirectory\n"
    "5\n"
    ". .. file.txt\n"
    "true\t\\made\ttrue\n"
    "true\ttrue\ttrue\n"
    "false\tbad argument #1 to '?' (string expected, got no value)\n"
    "false\tinner\n"
    "false\tcrossed\n"
    "false\ttable\ta table\n"
    "13\t42\n"
    "5000050000\n"
    "false\t[string \"return +\"]:1: unexpected symbol near '+'\n"
    "7 first 20 done 3\n"
    "false\tin a coroutine\n"
    "100\t5050\n"
    "function\ttrue\n";

}  // namespace

// The listing check proves the folder holds the program alone, and jit.version in the output shows
// the engine runs from inside that one file.
TEST_F(WindowsPrograms, PackedHelloRunsAloneInAFolder)
{
    write("main.lua", "print('hello from one file', jit.version)\n");
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string app = exe(std::string("hello_") + stub);
        pack(stub, app, {"main.lua"});
        std::string folder = std::string("alone_") + stub;
        ship(app, folder);
        ASSERT_EQ(listing(folder), std::vector<std::string>{app});
        RunResult r = run_program(app, {}, in_folder(folder));
        EXPECT_EQ(r.err, "") << stub;
        EXPECT_EQ(r.out, text("hello from one file\tLuaJIT 2.1.0-beta3\n")) << stub;
        EXPECT_EQ(r.status, 0) << stub;
    }
}

// Both stubs must print the same bytes through the forwarder; then luajit.exe itself runs the same
// script in the console folder as the reference.
TEST_F(WindowsCModules, CModulesRunThroughTheForwarder)
{
    write("main.lua", c_module_script);
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string app = exe(std::string("modules_") + stub);
        pack(stub, app, {"main.lua"});
        std::string folder = std::string("shipped_") + stub;
        std::vector<fs::path> files = modules();
        files.push_back(forwarder());
        ship(app, folder, files);
        RunResult r = run_program(app, {}, in_folder(folder));
        EXPECT_EQ(r.err, "") << stub;
        EXPECT_EQ(r.out, text(c_module_output)) << stub;
        EXPECT_EQ(r.status, 0) << stub;
    }
    // The engine itself, with its own lua51.dll, in a folder of the same files.
    fs::copy_file(path("main.lua"), path("shipped_runtime-console/main.lua"));
    RunOptions options = in_folder("shipped_runtime-console");
    RunResult oracle = run({target().luajit, "main.lua"}, options);
    EXPECT_EQ(oracle.err, "");
    EXPECT_EQ(oracle.out, text(c_module_output));
}

// The engine's full lua51.dll stands beside the program where the forwarder would go; every
// attempt to load a C module must fail with the same reason while a pure-Lua program in that
// folder still runs.
TEST_F(WindowsCModules, AFullEngineBesideTheProgramIsRefused)
{
    write("main.lua",
          "print(pcall(require, 'lfs'))\n"
          "print(pcall(require, 'callback'))\n"
          "print(package.loadlib('callback.dll', 'luaopen_callback'))\n"
          "print(package.loaded.lfs, package.loaded.callback)\n"
          "require('lfs')\n");
    write("pure.lua", "print('pure Lua', require('lib.m'))\n");
    write("lib/m.lua", "return 'and an embedded module'\n");
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string folder = std::string("two_") + stub;
        // The same names are reused on each pass: ship moves both programs out of the test's
        // folder before the next pack.
        std::string app = exe("app"), pure = exe("pure");
        pack(stub, app, {"main.lua"});
        pack(stub, pure, {"pure.lua", "lib/m.lua"});
        std::vector<fs::path> files = modules();
        files.push_back(target().full_engine);
        ship(app, folder, files);
        ship(pure, folder);

        // The reason names the DLL by its absolute Windows path, hence windows_path.
        const Bytes reason = "the library binds the Lua engine " + windows_path(folder) +
                             "\\lua51.dll, a second engine in this program: C modules need "
                             "zemblor's lua51.dll beside the program";
        // The require message for a module found through the ".\?.dll" entry of the C path, with
        // the reason on a tab-indented second line.
        auto refusal = [&](const std::string& module) {
            return "error loading module '" + module + "' from file '.\\" + module + ".dll':\n\t" +
                   reason;
        };
        RunResult r = run_program(app, {}, in_folder(folder));
        EXPECT_FALSE(r.timed_out) << stub;
        // package.loadlib returns nil, the message and "open", the failing step; package.loaded
        // keeps neither module, and the last unprotected require ends the script.
        EXPECT_EQ(r.out, text("false\t" + refusal("lfs") + "\n" + "false\t" + refusal("callback") +
                              "\n" + "nil\t" + reason + "\topen\n" + "nil\tnil\n"))
            << stub;
        // Only the start of stderr is compared, because the traceback lines below depend on the
        // engine's frames.
        Bytes report = text(refusal("lfs") + "\nstack traceback:\n");
        EXPECT_EQ(r.err.substr(0, report.size()), report) << stub << ": " << r.err;
        // 3 is the packed program's status for an error the script leaves uncaught, where
        // luajit.exe gives 1.
        EXPECT_EQ(r.status, 3) << stub;

        // A program without C modules is not concerned.
        r = run_program(pure, {}, in_folder(folder));
        EXPECT_EQ(r.err, "") << stub;
        EXPECT_EQ(r.out, text("pure Lua\tand an embedded module\n")) << stub;
        EXPECT_EQ(r.status, 0) << stub;
    }
}

TEST_F(WindowsPrograms, MissingModulesAreReportedAsTheEngineReportsThem)
{
    // The packed program adds "No embedded module" lines for its own searcher; the gsub removes
    // them so the rest can be compared byte for byte with luajit.exe.
    write("main.lua",
          "for _, name in ipairs({'nothere', 'no.such.module'}) do\n"
          "  local _, message = pcall(require, name)\n"
          "  print((message:gsub(\"No embedded module '[^']*'\", '')))\n"
          "end\n");
    pack("runtime-console", exe("app"), {"main.lua"});
    // Both paths are fixed so the "no file" lists are the same for both programs; for
    // 'no.such.module' the C root searcher fills ".\?.dll" with the root "no", giving ".\no.dll".
    std::map<std::string, std::string> paths = {{"LUA_PATH", ".\\?.lua;.\\?\\init.lua"},
                                                {"LUA_CPATH", ".\\?.dll;.\\?\\all.dll"}};
    RunOptions options;
    options.env = paths;
    RunResult r = run_program(exe("app"), {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    RunResult oracle = luajit({"main.lua"}, paths);
    EXPECT_EQ(r.out, oracle.out);
    // The C root searcher was asked too.
    EXPECT_NE(r.out.find("no file '.\\no.dll'"), Bytes::npos) << r.out;
}

// Both arguments, a file name made of each, a rename between them, a file named from both joined,
// an environment value and an environment variable whose name is non-ASCII must all keep their
// UTF-8 bytes.
TEST_F(WindowsPrograms, ArgumentsFilesAndEnvironmentAreUtf8)
{
    write("main.lua",
          "local a, b = ...\n"
          "print(a, #a, b, #b)\n"
          "local f = assert(io.open(a .. '.txt', 'wb')) f:write(b) f:close()\n"
          "f = assert(io.open(a .. '.txt', 'rb')) print(f:read('*a') == b) f:close()\n"
          "assert(os.rename(a .. '.txt', b .. '.txt'))\n"
          "print(io.open(a .. '.txt', 'rb') == nil, io.open(b .. '.txt', 'rb') ~= nil)\n"
          "f = assert(io.open(a .. b .. '.tmp', 'wb')) f:close()\n"
          "print(os.remove(a .. b .. '.tmp'), io.open(a .. b .. '.tmp', 'rb') == nil)\n"
          "print(os.getenv('ZEMBLOR_TEXT'), os.getenv('ZEMBLOR_' .. a))\n");
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string folder = std::string("utf8_") + stub;
        std::string app = exe("app");
        pack(stub, app, {"main.lua"});
        ship(app, folder);
        RunOptions options = in_folder(folder);
        options.env["ZEMBLOR_TEXT"] = cyrillic + " " + cjk;
        options.env["ZEMBLOR_" + cyrillic] = cjk;
        RunResult r = run_program(app, {cyrillic, cjk}, options);
        EXPECT_EQ(r.err, "") << stub;
        EXPECT_EQ(r.out, text(cyrillic + "\t6\t" + cjk + "\t6\n" + "true\n" + "true\ttrue\n" +
                              "true\ttrue\n" + cyrillic + " " + cjk + "\t" + cjk + "\n"))
            << stub;
        EXPECT_EQ(r.status, 0) << stub;
        // What the program left, under the names it gave.
        EXPECT_EQ(listing(folder), (std::vector<std::string>{app, cjk + ".txt"})) << stub;
        EXPECT_EQ(read(folder + "/" + cjk + ".txt"), cjk) << stub;
    }
}

// The list file's name is Cyrillic too, and -f adds the scripts it lists; each script's module
// name is its path with "/" turned into ".".
TEST_F(WindowsPrograms, PackerTakesScriptsFromAFolderOutsideTheAnsiCodePage)
{
    // The list reader drops leading bytes above 0x7F: the folder's name
    // begins with ASCII letters.
    const std::string folder = "lib_" + cyrillic + "_" + cjk;
    const std::string list = cyrillic + ".txt";
    write(folder + "/main.lua", "print(require('" + folder + ".util'), ...)\n");
    write(folder + "/util.lua", "return 'util of " + folder + "'\n");
    write(list, folder + "/util.lua\n");
    copy_stub("runtime-console", "stub.base");
    RunOptions options = in_folder("");
    // Without -q the packer reports each module on its own line, which the finds below look for.
    RunResult r = zemblor({"-b", "stub.base", "-o", folder + "/app.exe", "-f", list, folder + "/main.lua"},
                          options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(text("\n" + folder + ".main: ")), Bytes::npos) << r.out;
    EXPECT_NE(r.out.find(text("\n" + folder + ".util: ")), Bytes::npos) << r.out;
    std::vector<std::string> names;
    for (const auto& e : read_payload(read(folder + "/app.exe")).entries)
        names.push_back(e.name.substr(0, e.name.size() - 1));
    // The main script comes first, then the scripts taken from the list.
    EXPECT_EQ(names, (std::vector<std::string>{folder + ".main", folder + ".util"}));

    // The program runs in the folder it was packed into, with a CJK argument.
    r = run_program("app.exe", {cjk}, in_folder(folder));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text("util of " + folder + "\t" + cjk + "\n"));
    EXPECT_EQ(r.status, 0);
}

// A console program must switch the console's output code page to 65001 (UTF-8) while it runs and
// put back the one it found: the child finds 850 and reports 65001, and after it ends the parent
// finds its 850 again.
TEST_F(WindowsPrograms, ConsoleShowsUtf8WhileTheConsoleProgramRuns)
{
    // The program logs the console's output code page to a file: as it
    // starts, after setting it to 850 itself, in a child program it starts,
    // and after that child has ended.
    write("cp.lua",
          "local ffi = require('ffi')\n"
          "ffi.cdef[[unsigned int GetConsoleOutputCP(void); int SetConsoleOutputCP(unsigned int);]]\n"
          "local child = ...\n"
          "local log = assert(io.open('cp.txt', 'a'))\n"
          "log:write(child or 'parent', ' ', ffi.C.GetConsoleOutputCP(), '\\n')\n"
          "if not child then\n"
          "  ffi.C.SetConsoleOutputCP(850)\n"
          "  log:write('set ', ffi.C.GetConsoleOutputCP(), '\\n')\n"
          "  log:flush()\n"
          "  os.execute('cp.exe child')\n"
          "  log:write('after the child ', ffi.C.GetConsoleOutputCP(), '\\n')\n"
          "end\n"
          "log:close()\n");
    pack("runtime-console", "cp.exe", {"cp.lua"});
    // A console needs a terminal: script(1) gives the program one.
    std::string command;
    // The launcher words (such as the Wine command) come before the program's name in one command
    // line for script(1).
    for (const auto& word : target().launcher)
        command += word + " ";
    RunOptions options;
    options.cwd = dir;
    // -q quiets script, -e passes on the command's status and -c gives the command; the typescript
    // goes to /dev/null.
    RunResult r = run({"script", "-qec", command + "cp.exe", "/dev/null"}, options, true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read("cp.txt"), text("parent 65001\nset 850\nchild 65001\nafter the child 850\n"));
}
