// C modules packed into the program: real modules as they come (Debian's on
// Linux and arm64; lua-filesystem from Debian's source and the tests' own
// modules on Windows) run from one file where none is installed, load from
// memory and leave nothing behind; the packer refuses what cannot load;
// what fails at run time is an error require's caller can catch.
#include "callback_checks.hpp"
#include "harness.hpp"
#include "tests/support/pe_fixture.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

// The target's kind of machine, as the packer's messages name it.
std::string base_description()
{
    // Target::get() holds the facts of the build under test; only its windows flag, aarch64 flag
    // and programs are read here.
    const Target& t = Target::get();
    // Linux targets need no file read: the architecture flag alone picks one of the two ELF
    // descriptions the packer prints.
    if (!t.windows)
        return t.aarch64 ? "ELF aarch64" : "ELF x86-64";
    // The machine of a Windows target is read from its console stub itself, so the description
    // always matches the base the packer will be given.
    Bytes stub = read_file(t.program("runtime-console"));
    // Offset 0x3C of a DOS header holds the file offset of the PE signature (e_lfanew).
    std::uint32_t pe = le32(stub, 0x3C);
    // After the four-byte "PE\0\0" signature comes the Machine field; its low byte is 0x4C for
    // i386 (0x14C) and 0x64 for x86-64 (0x8664), so one byte tells them apart.
    return (static_cast<unsigned char>(stub.at(pe + 4)) == 0x4C) ? "Windows i686" : "Windows x86-64";
}

// Reads the stub again on each call, through base_description.
bool i686_windows() { return base_description() == "Windows i686"; }

// Debian's C modules of the target's architecture (arm64 ones through
// multiarch), where the system's loader finds them and their libraries.
std::string multiarch() { return Target::get().multiarch(); }
// With a multiarch of x86_64-linux-gnu this gives /usr/lib/x86_64-linux-gnu/lua/5.1, where the
// cjson.so, lpeg.so and other modules that SetUp checks for must be.
std::string module_dir() { return "/usr/lib/" + multiarch() + "/lua/5.1"; }
// The module folder of the other of the two Linux architectures, which supplies a real library
// built for the wrong machine.
std::string other_module_dir()
{
    return Target::get().aarch64 ? "/usr/lib/x86_64-linux-gnu/lua/5.1" : "/usr/lib/aarch64-linux-gnu/lua/5.1";
}
// Debian's folder of Lua scripts (socket.lua, ssl.lua, ...), packed beside the C modules and used
// as a root so their names come out as module names.
const std::string lua_dir = "/usr/share/lua/5.1";

// Builds chunks in the packer's own format for hand-made programs: a zlib stream at level 9.
Bytes deflated(const Bytes& bytes)
{
    // compressBound gives the largest size compress2 can need, and compress2 then writes the size
    // it really used back into size.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    // Cut down to the compressed length, so no zero padding follows the stream.
    out.resize(size);
    return out;
}

// Turns the fixture's byte vector into the harness's Bytes type so it can be written or packed
// like a file.
Bytes as_bytes(const std::vector<std::uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// A program made by hand behind base: each entry's chunk as given.
Bytes program_of(const Bytes& base, const std::vector<std::pair<std::string, Bytes>>& chunks)
{
    // file grows as base plus each chunk; directory collects one entry per chunk and is appended
    // once all chunks are placed.
    Bytes file = base, directory;
    for (const auto& [name, chunk] : chunks) {
        // Each entry starts with the chunk's offset from the start of the whole file, including
        // the base.
        append_le32(directory, static_cast<std::uint32_t>(file.size()));
        // The second word packs the chunk size into the low 22 bits and the name length with its
        // NUL above them: a 30-byte chunk named "main" gives 30 | 5 << 22.
        append_le32(directory, static_cast<std::uint32_t>(chunk.size()) |
                                   static_cast<std::uint32_t>(name.size() + 1) << 22);
        directory += name + '\0';
        file += chunk;
    }
    // The directory starts right after the last chunk; with a 100-byte base and that single
    // 30-byte chunk it starts at 130 and is 4 + 4 + 5 = 13 bytes long.
    std::uint32_t directory_offset = static_cast<std::uint32_t>(file.size());
    file += directory;
    // The trailer holds the directory's offset, its size, the entry count and a zero word, then an
    // eight-byte marker that ends the file.
    append_le32(file, directory_offset);
    append_le32(file, static_cast<std::uint32_t>(directory.size()));
    append_le32(file, static_cast<std::uint32_t>(chunks.size()));
    append_le32(file, 0);
    file += Bytes("\0zemblor", 8);
    return file;
}

// Fixture of the C module tests: checks that the modules exist, and owns a folder outside /tmp
// along with the helpers that pack into it and run there.
class CModules : public E2E {
protected:
    // Fails early with a clear reason when the modules the tests pack are missing, instead of
    // letting each test fail on a missing file.
    void SetUp() override
    {
        E2E::SetUp();
        // On Windows the modules come from the folder that target().c_modules names, and three
        // DLLs must be in it.
        if (windows()) {
            ASSERT_FALSE(target().c_modules.empty())
                << "ZEMBLOR_C_MODULES names no folder (scripts/suites/windows.sh builds the modules)";
            for (const char* module : {"lfs.dll", "callback.dll", "allinone.dll"})
                ASSERT_TRUE(fs::exists(target().c_modules / module)) << module;
        } else {
            // On Linux the installed Debian modules are packed as they are, so each must exist
            // below module_dir().
            for (const char* module : {"cjson.so", "lpeg.so", "lfs.so", "socket/core.so", "mime/core.so", "ssl.so"})
                ASSERT_TRUE(fs::exists(module_dir() + "/" + module))
                    << module_dir() << "/" << module << " is missing: run scripts/setup.sh all";
        }
    }

    // The program's folder outside /tmp, which some runs hide; removed
    // with the test's own.
    fs::path outside_tmp()
    {
        // Created on first use only; later calls return the same folder, so every helper in a test
        // shares it.
        if (outside.empty()) {
            // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and
            // not a string literal.
            char pattern[] = "/var/tmp/zemblor-e2e-XXXXXX";
            outside = mkdtemp(pattern);
        }
        return outside;
    }
    // Removes the outside folder and the .lsan suppressions copy that NothingLeftBehind may leave
    // beside it, then runs the base class teardown.
    void TearDown() override
    {
        if (!outside.empty()) {
            // The error_code overloads keep a cleanup failure from throwing out of TearDown.
            std::error_code ignored;
            fs::remove_all(outside, ignored);
            fs::remove(outside.string() + ".lsan", ignored);
        }
        E2E::TearDown();
    }

    // Runs commands in a mount namespace where the system's Lua module
    // folders are empty and Debian's module libraries (the files behind
    // them) are hidden, from the folder outside /tmp; first says whether
    // a module is still there.
    RunResult run_where_none_is_installed(const std::string& commands)
    {
        // Mounts an empty tmpfs over each Lua folder that exists and binds /dev/null over each
        // liblua5.1-* library; an exit status of 90 or 91 shows which mount failed.
        std::string hide =
            "for p in /usr/lib/" + multiarch() + "/lua /usr/share/lua /usr/local/lib/lua /usr/local/share/lua; do\n"
            "  [ -d \"$p\" ] && { mount -t tmpfs none \"$p\" || exit 90; }\n"
            "done\n"
            "for f in /usr/lib/" + multiarch() + "/liblua5.1-*; do\n"
            "  [ -e \"$f\" ] && { mount --bind /dev/null \"$f\" || exit 91; }\n"
            "done\n"
            "[ -e " + module_dir() + "/cjson.so ] && echo 'modules: installed' || echo 'modules: none'\n"
            "[ -s /usr/lib/" + multiarch() + "/liblua5.1-socket.so.2 ] && echo 'libraries: installed' ||"
            " echo 'libraries: none'\n";
        // The commands start in the outside folder, because the packed app is copied there and may
        // sit below a hidden /tmp.
        RunOptions options;
        options.cwd = outside_tmp();
        // A private mount namespace keeps the hiding mounts inside this one shell and away from
        // the rest of the system.
        return run({"unshare", "--mount", "--propagation", "private", "sh", "-c", hide + commands}, options,
                   true);
    }

    // Packs scripts and Debian's modules (paths below module_dir() and
    // lua_dir, named below them) into outside_tmp()/app.
    void pack_with_modules(const std::vector<std::string>& scripts, const std::vector<std::string>& modules)
    {
        // Each --root strips its folder from the names that follow: module_dir()/socket/core.so is
        // packed as module socket.core and lua_dir/socket.lua as socket.
        std::vector<std::string> args = {"--root", module_dir(), "--root", lua_dir};
        args.insert(args.end(), scripts.begin(), scripts.end());
        // A name ending in .so is looked up below module_dir() and any other name below lua_dir.
        for (const auto& m : modules)
            args.push_back((m.ends_with(".so") ? module_dir() : lua_dir) + "/" + m);
        ASSERT_NO_FATAL_FAILURE(pack("runtime-console", "app", args));
        // fs::copy_file fails when the target exists, so a test that packs twice must first remove
        // outside_tmp()/app.
        fs::copy_file(path("app"), outside_tmp() / "app");
    }

    // The engine itself running a script of the test's folder with the
    // modules installed.
    RunResult oracle(const std::string& script)
    {
        // Both ?.lua and ?/init.lua, matching the two ways Lua's require finds a script, plus the
        // target's own engine path when it has one.
        std::string lua_path = lua_dir + "/?.lua;" + lua_dir + "/?/init.lua;";
        if (!target().luajit_path.empty())
            lua_path += target().luajit_path;
        // LUA_CPATH points only at module_dir(), so the engine loads the same files the packed
        // program holds.
        return luajit({script}, {{"LUA_CPATH", module_dir() + "/?.so"}, {"LUA_PATH", lua_path}});
    }

    void skip_without_root()
    {
        // GTEST_SKIP returns only from this function; callers still reach the following lines, but
        // the test is already marked skipped.
        if (geteuid() != 0)
            GTEST_SKIP() << "hiding the installed modules takes a mount namespace, which needs root";
    }

    // Empty until outside_tmp() first runs; TearDown uses the empty case to mean there is nothing
    // to remove.
    fs::path outside;
};

// Uses each packed C module once (cjson, lpeg, lfs, luasocket, mime, luasec), so the output shows
// that every one loaded and runs.
const Bytes real_modules_script =
    "local cjson = require('cjson')\n"
    "local lpeg = require('lpeg')\n"
    "local lfs = require('lfs')\n"
    "local socket = require('socket')\n"
    "local mime = require('mime')\n"
    "local ssl = require('ssl')\n"
    "local t = cjson.decode('{\"list\":[1,2,3],\"name\":\"x\"}')\n"
    "print(cjson.encode(t.list), t.name)\n"
    "local number = lpeg.C(lpeg.R('09') ^ 1) * lpeg.P('.') * lpeg.C(lpeg.R('09') ^ 1)\n"
    "print(lpeg.match(number, '3.14 and more'))\n"
    "print(lfs._VERSION, lfs.attributes('.', 'mode'))\n"
    "print(socket._VERSION, mime.b64('packed'), (mime.unb64(mime.b64('packed'))))\n"
    "print(type(ssl.newcontext), type(package.loaded['ssl.core']), type(package.loaded['ssl.x509']))\n";
// The .so entries come from module_dir() and the .lua ones from lua_dir, following the suffix rule
// in pack_with_modules.
const std::vector<std::string> real_modules = {"cjson.so", "lpeg.so", "lfs.so", "socket/core.so", "mime/core.so",
                                               "ssl.so", "socket.lua", "mime.lua", "ltn12.lua", "ssl.lua"};

// Port 0 lets the system pick a free port, which getsockname reads back; one line makes a loopback
// round trip, then a TLS client context is made without a peer.
const Bytes echo_script =
    "local socket = require('socket')\n"
    "local ssl = require('ssl')\n"
    "local server = assert(socket.bind('127.0.0.1', 0))\n"
    "local _, port = server:getsockname()\n"
    "local client = assert(socket.connect('127.0.0.1', port))\n"
    "local peer = assert(server:accept())\n"
    "assert(client:send('ping over loopback\\n'))\n"
    "local line = assert(peer:receive('*l'))\n"
    "assert(peer:send(line:upper() .. '\\n'))\n"
    "print((client:receive('*l')))\n"
    "client:close() peer:close() server:close()\n"
    "local context = assert(ssl.newcontext({mode = 'client', protocol = 'any', verify = 'none'}))\n"
    "print('TLS context', type(context))\n";

}  // namespace

TEST_F(CModules, RealModulesRunWhereNoneIsInstalled)
{
    // On Windows the same ground is covered by WindowsModulesRunAloneInTheirFolder.
    SKIP_ON_WINDOWS("Windows: WindowsModulesRunAloneInTheirFolder");
    skip_without_root();
    write("main.lua", real_modules_script);
    ASSERT_NO_FATAL_FAILURE(pack_with_modules({"main.lua"}, real_modules));
    // The hiding script prints its two status lines first, so the expected output is those lines,
    // then the engine's own output, then the exit status.
    RunResult r = run_where_none_is_installed("./app; echo \"status $?\"\n");
    // The engine running with the modules installed gives the expected output, so the test does
    // not hard-code what each library prints.
    RunResult expected = oracle("main.lua");
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "modules: none\nlibraries: none\n" + expected.out + "status 0\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(CModules, TcpEchoAndTlsContextThroughEmbeddedModules)
{
    SKIP_ON_WINDOWS("luasocket and luasec are Linux's here");
    skip_without_root();
    write("main.lua", echo_script);
    // ssl.so needs luasocket's library by its soname: the packed one is
    // loaded first, whichever module is required first.
    ASSERT_NO_FATAL_FAILURE(pack_with_modules({"main.lua"}, {"ssl.so", "socket/core.so", "socket.lua", "ssl.lua"}));
    RunResult r = run_where_none_is_installed("./app; echo \"status $?\"\n");
    EXPECT_EQ(r.err, "");
    // Proves the packed socket library took part: nothing on disk was left for it to load.
    EXPECT_EQ(r.out, "modules: none\nlibraries: none\nPING OVER LOOPBACK\nTLS context\tuserdata\nstatus 0\n");
    RunResult expected = oracle("main.lua");
    EXPECT_EQ(expected.out, "PING OVER LOOPBACK\nTLS context\tuserdata\n");
}

TEST_F(CModules, AllInOneLibraryBesideTheScriptOfItsName)
{
    SKIP_ON_WINDOWS("Windows: WindowsModulesRunAloneInTheirFolder");
    // luasec's ssl.so (openers of ssl.core, ssl.context, ...) and ssl.lua
    // are both module ssl, as on disk; in either order, require 'ssl' gets
    // the script, require 'ssl.core' the library's opener.
    write("main.lua",
          "local ssl = require('ssl')\n"
          "print(type(ssl.newcontext), type(require('ssl.core')), type(require('ssl.context')))\n"
          "print(pcall(require, 'ssl.nothere'))\n");
    // Packs the script first in one round and the library first in the other; the same output is
    // expected both times.
    for (bool library_first : {true, false}) {
        std::vector<std::string> modules = {"ssl.lua", "ssl.so", "socket/core.so"};
        if (library_first)
            std::swap(modules[0], modules[1]);
        ASSERT_NO_FATAL_FAILURE(pack_with_modules({"main.lua"}, modules));
        RunOptions options;
        // Empty search paths leave the embedded library as the only source of ssl, so no disk file
        // can answer.
        options.env["LUA_CPATH"] = "";
        options.env["LUA_PATH"] = "";
        RunResult r = run_program("app", {}, options);
        EXPECT_EQ(r.err, "") << library_first;
        // The failed require's message lists the embedded library as a place it looked in.
        EXPECT_EQ(r.out, "function\ttable\ttable\n"
                         "false\tmodule 'ssl.nothere' not found:\n"
                         "\tno field package.preload['ssl.nothere']\n"
                         "\tno module 'ssl.nothere' in embedded library 'ssl'\n")
            << library_first;
        // Removes the copied app so the next round's pack_with_modules can copy again.
        fs::remove(outside_tmp() / "app");
    }
}

TEST_F(CModules, NothingLeftBehind)
{
    SKIP_ON_WINDOWS("Windows: WindowsModulesLeaveNothingBehind");
    skip_without_root();
    // The script's first argument picks how it ends: a normal end, a Lua error, os.exit(7), or a
    // half-second sleep so that two runs overlap.
    write("main.lua",
          "local cjson = require('cjson')\n"
          "local socket = require('socket')\n"
          "local mode, who = ...\n"
          "if mode == 'error' then error('failed on purpose', 0) end\n"
          "if mode == 'exit' then io.stdout:write('exiting\\n') io.stdout:flush() os.exit(7) end\n"
          "if mode == 'twice' then socket.sleep(0.5) end\n"
          "print(mode, who, cjson.encode({1, 2}))\n");
    // The wrapper below copies an LSAN suppressions file that lies below /tmp, which is about to
    // be hidden, to folder.lsan and points LSAN_OPTIONS at that copy.
    ASSERT_NO_FATAL_FAILURE(pack_with_modules({"main.lua"}, {"cjson.so", "socket/core.so", "socket.lua"}));
    // Fresh temporary folders, the program's folder read-only, no TMPDIR;
    // after each run, what they hold.
    const std::string folder = outside_tmp().string();
    // A sanitizer build's suppressions file below /tmp (a checkout there)
    // would be hidden with it: it is read from a copy beside the folder.
    RunResult r = run_where_none_is_installed(
        "case \"$LSAN_OPTIONS\" in *suppressions=/tmp/*)\n"
        "  s=${LSAN_OPTIONS#*suppressions=}; cp \"${s%%:*}\" '" + folder + ".lsan' || exit 95\n"
        "  LSAN_OPTIONS=$(echo \"$LSAN_OPTIONS\" | sed 's|suppressions=[^:]*|suppressions=" + folder + ".lsan|')\n"
        "  export LSAN_OPTIONS;;\n"
        "esac\n"
        "mount -t tmpfs none /tmp && mount -t tmpfs none /dev/shm || exit 92\n"
        "mount --bind '" + folder + "' '" + folder + "' && mount -o remount,bind,ro '" + folder + "' || exit 93\n"
        "cd '" + folder + "' || exit 94\n"
        "unset TMPDIR\n"
        "touch written 2> /dev/null && echo 'folder: writable' || echo 'folder: read-only'\n"
        "show() { echo \"$1: /tmp [$(ls -A /tmp)] /dev/shm [$(ls -A /dev/shm)] folder [$(ls -A .)]\"; }\n"
        "./app end; echo \"status $?\"; show end\n"
        "./app error 2> /dev/null; echo \"status $?\"; show error\n"
        "./app exit; echo \"status $?\"; show exit\n"
        "{ ./app twice A & ./app twice B & wait; } | sort; show twice\n");
    // Fresh empty /tmp and /dev/shm, a read-only program folder and no TMPDIR; after each way of
    // ending, all three must hold only what was there before.
    EXPECT_EQ(r.err, "");
    // An uncaught Lua error ends the program with status 3, and os.exit(7) ends it with 7; the two
    // overlapping runs are sorted because they finish in either order.
    EXPECT_EQ(r.out, "modules: none\nlibraries: none\nfolder: read-only\n"
                     "end\tnil\t[1,2]\nstatus 0\nend: /tmp [] /dev/shm [] folder [app]\n"
                     "status 3\nerror: /tmp [] /dev/shm [] folder [app]\n"
                     "exiting\nstatus 7\nexit: /tmp [] /dev/shm [] folder [app]\n"
                     "twice\tA\t[1,2]\ntwice\tB\t[1,2]\ntwice: /tmp [] /dev/shm [] folder [app]\n");
    EXPECT_EQ(r.status, 0);
}

// Gives the folder walk both library kinds: the base's kind is packed under a script-style name,
// and the other kind stays out.
TEST_F(CModules, FolderWalkTakesTheBasesKindOfCModule)
{
    // A folder of scripts and C modules of both kinds: the walk takes the
    // Lua scripts and the base's kind of C module, named as scripts are.
    const Bytes library = windows() ? read_file(target().c_modules / "lfs.dll") : read_file(module_dir() + "/lfs.so");
    // lfs's real opener is luaopen_lfs, so loading it under lib.fs must fail with a catchable
    // error naming luaopen_lib_fs.
    write("main.lua", "print(require('lib.fs')._VERSION)\n");
    write("lib/util.lua", "return 1\n");
    write(windows() ? "lib/fs.dll" : "lib/fs.so", library);
    write(windows() ? "lib/other.so" : "lib/other.dll", "not taken");
    // lfs's opener is luaopen_lfs: under the name lib.fs it has none.
    ASSERT_NO_FATAL_FAILURE(pack("runtime-console", exe("app"), {"main.lua", "lib"}));
    std::vector<std::string> names;
    // Each payload name ends in one extra character, which substr drops before comparison.
    for (const auto& e : read_payload(read(exe("app"))).entries)
        names.push_back(e.name.substr(0, e.name.size() - 1));
    // On Linux the walk also packs the module's own shared library under its soname, added after
    // the scripts.
    if (windows())
        EXPECT_EQ(names, (std::vector<std::string>{"main", "lib.fs", "lib.util"}));
    else
        EXPECT_EQ(names, (std::vector<std::string>{"main", "lib.fs", "lib.util", "liblua5.1-filesystem.so.0"}));
    RunResult r = run_program(exe("app"));
    // require's error goes uncaught here, giving the status 3 of an uncaught Lua error.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("error loading module 'lib.fs' from embedded library 'lib.fs':" + text("\n") +
                         "\tundefined symbol: luaopen_lib_fs"),
              Bytes::npos)
        << r.err;
}

TEST_F(CModules, PackerRefusesWhatCannotLoad)
{
    const bool win = windows();
    const std::string ending = win ? ".dll" : ".so";
    // The base's own description, as it appears in the packer's messages.
    const std::string base = base_description();
    // A real library of the target, of another machine, and of the other system.
    Bytes own, other_machine, other_system, program;
    if (win) {
        own = read_file(target().c_modules / "lfs.dll");
        fixture::PeDll d;
        // The foreign DLL is made for the machine the base does not have: a PE32+ x86-64 one
        // beside an i686 base, or an i386 one beside an x86-64 base.
        d.pe32_plus = i686_windows();
        d.machine = i686_windows() ? 0x8664 : 0x14C;
        other_machine = as_bytes(fixture::make_pe_dll(d));
        // For the other system a Windows target gets a Linux ELF module, and a Linux target gets a
        // hand-built x86-64 DLL.
        other_system = read_file("/usr/lib/x86_64-linux-gnu/lua/5.1/cjson.so");
    } else {
        own = read_file(module_dir() + "/cjson.so");
        other_machine = read_file(other_module_dir() + "/cjson.so");
        fixture::PeDll d;
        d.pe32_plus = true;
        d.machine = 0x8664;
        other_system = as_bytes(fixture::make_pe_dll(d));
    }
    // The stub itself: a program of the target, no library.
    program = read_file(target().program("runtime-console"));
    ASSERT_FALSE(own.empty() || other_machine.empty() || other_system.empty() || program.empty());
    const std::string own_name = win ? "lfs" : "cjson";
    const std::string other_machine_kind =
        win ? (i686_windows() ? "Windows x86-64 DLL" : "Windows i686 DLL")
            : (target().aarch64 ? "ELF x86-64 shared library" : "ELF aarch64 shared library");
    const std::string other_system_kind = win ? "ELF x86-64 shared library" : "Windows x86-64 DLL";
    const std::string program_kind = base + " program";
    write("main.lua", "print(1)\n");
    write("script.lua", "return 1\n");
    // own/ doubles as a --root in the name-collision case, so own/cjson.so becomes module cjson
    // beside the script cjson.lua.
    write("own/" + own_name + ending, own);
    write("own/wrong" + std::string(win ? ".so" : ".dll"), own);
    write("foreign/" + own_name + ending, other_machine);
    write("other/lib" + ending, other_system);
    write("prog/program" + ending, program);
    write("text/notes" + ending, "These are notes, no library.\n");
    write(own_name + ".lua", "return 'a script of the same name'\n");
    // An empty file with a library ending must be refused just as a text file is.
    write("empty/empty" + ending, "");

    struct Case {
        std::vector<std::string> scripts;
        std::string message;
    };
    // The shared tail of both "does not fit" messages; the packer's text output ends lines with
    // CRLF.
    const std::string fits = "): a C module must be built for the base's system and architecture\r\n";
    const Case cases[] = {
        {{"main.lua", "foreign/" + own_name + ending},
         "C module foreign/" + own_name + ending + " (" + other_machine_kind + ") does not fit the base stub.base (" +
             base + fits},
        {{"main.lua", "other/lib" + ending},
         "C module other/lib" + ending + " (" + other_system_kind + ") does not fit the base stub.base (" + base + fits},
        {{"main.lua", "text/notes" + ending}, "C module text/notes" + ending + " is not a shared library\r\n"},
        {{"main.lua", "empty/empty" + ending}, "C module empty/empty" + ending + " is not a shared library\r\n"},
        {{"main.lua", "prog/program" + ending},
         "C module prog/program" + ending + " is not a shared library: " + program_kind + "\r\n"},
        {{"main.lua", "own/wrong" + std::string(win ? ".so" : ".dll")},
         "C module own/wrong" + std::string(win ? ".so" : ".dll") + ": the C modules of the base stub.base are " +
             ending + " files\r\n"},
        {{"main.lua", own_name + ".lua", "--root", "own", "own/" + own_name + ending},
         "C module own/" + own_name + ending + " and script " + own_name + ".lua are both module " + own_name + "\r\n"},
        {{"own/" + own_name + ending, "main.lua"},
         "Main script own/" + own_name + ending + " is a C module: the first script must be a Lua script\r\n"},
    };
    // The copied base is named stub.base, the name the messages quote for it.
    copy_stub("runtime-console", "stub.base");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "-b", "stub.base", "-o", exe("out")};
        // --root goes among the options, before the scripts.
        std::vector<std::string> scripts;
        for (std::size_t i = 0; i < c.scripts.size(); i++) {
            // A "--root" marker in a case's list and the folder after it are moved among the
            // options right after "-q", because options must come before the scripts.
            if (c.scripts[i] == "--root") {
                args.insert(args.begin() + 1, {"--root", c.scripts[i + 1]});
                // Skips the folder that was just taken with its --root.
                i++;
            } else {
                scripts.push_back(c.scripts[i]);
            }
        }
        args.insert(args.end(), scripts.begin(), scripts.end());
        RunResult r = zemblor(args);
        // Each refusal must exit with status 1, print only the expected message and write no
        // output file.
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, text(c.message));
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_FALSE(exists(exe("out"))) << c.message;
    }
}

TEST_F(CModules, LibrariesThatCannotLoadAreCatchableErrors)
{
    // Programs made by hand: C module chunks that are damaged, a library
    // of the other system, one cut short, one without the opener its name
    // asks for, one that needs a library the system lacks.
    const bool win = windows();
    // One real library of the target stands in for several broken cases: damaged, cut in half, and
    // named without its opener.
    Bytes library = win ? read_file(target().c_modules / "lfs.dll") : read_file(module_dir() + "/cjson.so");
    Bytes foreign = win ? read_file("/usr/lib/x86_64-linux-gnu/lua/5.1/cjson.so")
                        : as_bytes(fixture::make_pe_dll(fixture::PeDll{}));
    // A dependency renamed in place, to one no system has.
    Bytes needy = win ? library : read_file(module_dir() + "/ssl.so");
    const std::string dependency = win ? "msvcrt.dll" : "libssl.so.3";
    const std::string missing = win ? "msvcrz.dll" : "libzzz.so.3";
    // The trailing NUL keeps the search to the whole name, not a longer name that starts with it.
    std::size_t at = needy.find(dependency + '\0');
    ASSERT_NE(at, Bytes::npos);
    needy.replace(at, missing.size(), missing);
    // One byte in the middle of the compressed stream is flipped, so inflating this chunk fails
    // before any library is loaded.
    Bytes damaged = deflated(library);
    damaged[damaged.size() / 2] ^= 0x55;

    const Bytes main =
        "for _, name in ipairs({'damaged', 'foreign', 'cut', 'noopener', 'needy.core'}) do\n"
        "  local ok, message = pcall(require, name)\n"
        "  print(name, ok, message)\n"
        "end\n"
        "print('still running')\n";
    // The damaged chunk is placed as it is; every other chunk is deflated here, as the packer
    // would do.
    Bytes app = program_of(read_file(target().program("runtime-console")),
                           {{"main", deflated(main)},
                            {"damaged", damaged},
                            {"foreign", deflated(foreign)},
                            {"cut", deflated(library.substr(0, library.size() / 2))},
                            {"noopener", deflated(library)},
                            {"needy", deflated(needy)}});
    write(exe("app"), app);
    // The hand-written file gets owner read, write and execute bits, so it can be run as a
    // program.
    fs::permissions(path(exe("app")), fs::perms::owner_all, fs::perm_options::add);
    RunResult r = run_program(exe("app"));
    // Each failure is caught by pcall in the script, so the program still ends with status 0 and
    // prints "still running".
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Builds the prefix that each load failure's message shares.
    auto loading = [](const std::string& module, const std::string& library) {
        return "error loading module '" + module + "' from embedded library '" + library + "':\n\t";
    };
    // The cut library's reason is the system loader's own words.
    const Bytes expected_start = text(
        "damaged\tfalse\tError during data decompression\n"
        "foreign\tfalse\t" + loading("foreign", "foreign") +
        (win ? "foreign is no Windows DLL: this system cannot load it\n"
             : "foreign is no 64-bit ELF library: this system cannot load it\n") +
        "cut\tfalse\t" + loading("cut", "cut"));
    // Only the start is compared: the cut library's reason comes from the system loader, and its
    // wording is not fixed.
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;
    const Bytes expected_end = text(
        "noopener\tfalse\t" + loading("noopener", "noopener") + "undefined symbol: luaopen_noopener\n" +
        "needy.core\tfalse\t" + loading("needy.core", "needy") +
        (win ? "needy needs msvcrz.dll, which is neither in the program nor in the system folder (error 126)\n"
             : "libzzz.so.3: cannot open shared object file: No such file or directory\n") +
        "still running\n");
    // The tail, from noopener on, is compared by its exact length from the end of the output.
    ASSERT_GE(r.out.size(), expected_end.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - expected_end.size()), expected_end) << r.out;
}

TEST_F(CModules, ListShowsEachCModule)
{
    // Packs sockets and luasec and reads --list's table, which must hold one row per module plus
    // one per library soname.
    SKIP_ON_WINDOWS("Windows: the same listing of its DLLs in WindowsModulesRunAloneInTheirFolder");
    write("main.lua", echo_script);
    ASSERT_NO_FATAL_FAILURE(pack_with_modules({"main.lua"}, {"socket/core.so", "ssl.so", "socket.lua", "ssl.lua"}));
    RunResult r = zemblor({"-q", "--list", "app"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string kind = target().aarch64 ? "ELF aarch64 shared library" : "ELF x86-64 shared library";
    const std::vector<std::string> modules = {
        "main",
        "socket.core (C module: " + kind + "; luaopen_socket_core)",
        "ssl (C module: " + kind + "; luaopen_ssl_config luaopen_ssl_context luaopen_ssl_core luaopen_ssl_x509)",
        "socket",
        "ssl",
        "liblua5.1-socket.so.2 (soname, chunk of #1)",
        "liblua5.1-sec.so.1 (soname, chunk of #2)",
    };
    std::vector<std::string> rows;
    // Rows start after the header line, which ends in " Module\r\n"; the 9 skipped characters are
    // that text.
    std::size_t at = r.out.find(" Module\r\n");
    ASSERT_NE(at, Bytes::npos) << r.out;
    for (at += 9; at < r.out.size();) {
        // Each row ends with CRLF; at moves past it to start the next row.
        std::size_t end = r.out.find("\r\n", at);
        rows.push_back(r.out.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(rows.size(), modules.size()) << r.out;
    for (std::size_t i = 0; i < rows.size(); i++) {
        // Each row ends with its module and "yes" in the column before it.
        EXPECT_TRUE(rows[i].ends_with("  yes   " + modules[i])) << rows[i];
        // The rows at 1, 2 and 5 onwards are the C modules and the sonames' chunk rows, which must
        // show the same pattern of blank columns.
        if (i == 1 || i == 2 || i >= 5)
            EXPECT_NE(rows[i].find("        -      -  -         -       yes"), Bytes::npos) << rows[i];
    }
}

namespace {

// The Windows modules: lfs, the tests' module that calls back into the
// engine (errors crossing its C frames, JIT-compiled code, coroutines,
// collection) and the all-in-one library with its script.
const Bytes windows_script =
    "local lfs = require('lfs')\n"
    "local cb = require('callback')\n"
    "local allinone = require('allinone')\n"
    "print(lfs._VERSION)\n"
    "print(lfs.mkdir('made'), lfs.attributes('made', 'mode'))\n"
    "local f = assert(io.open('made/file.txt', 'wb')) f:write('12345') f:close()\n"
    "print(lfs.attributes('made/file.txt', 'size'))\n"
    "local names = {}\n"
    "for name in lfs.dir('made') do names[#names + 1] = name end\n"
    "table.sort(names)\n"
    "print(table.concat(names, ' '))\n"
    "print(os.remove('made/file.txt'), lfs.rmdir('made'), lfs.attributes('made') == nil)\n"
    "print(pcall(lfs.mkdir))\n" +
    callback_checks +
    "print(allinone.alpha.name, allinone.alpha.twice(21), allinone.beta.name, allinone.beta.opened())\n";
// allinone.lua and allinone.dll are both module allinone: the script requires the library's two
// openers and returns them in one table.
const Bytes allinone_script =
    "return { alpha = require('allinone.alpha'), beta = require('allinone.beta') }\n";

// Runs only on Windows targets; packs the three Windows DLLs with the scripts and runs the program
// in a folder of its own.
class WindowsCModulesInside : public CModules {
protected:
    void SetUp() override
    {
        CModules::SetUp();
        // Checks IsSkipped first, so a test the base SetUp already skipped is not skipped twice.
        if (!IsSkipped() && !windows())
            GTEST_SKIP() << "a Windows matter";
    }

    // Runs in a folder below the test's folder, with WINEPATH emptied so Wine's loader has no
    // extra folder to search for the DLLs.
    RunOptions in_folder(const std::string& folder) const
    {
        RunOptions options;
        options.cwd = dir / folder;
        options.env["WINEPATH"] = "";
        return options;
    }

    // Sorted names, so two listings compare regardless of the order the folder returns them in.
    std::vector<std::string> listing(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Packs the script and the modules (copied into the test's folder) into
    // folder/app.exe, alone there.
    void pack_alone(const std::string& stub, const std::string& folder)
    {
        // The DLLs are copied beside the scripts first, so each is named in the pack as a plain
        // file name.
        for (const char* module : {"lfs.dll", "callback.dll", "allinone.dll"})
            fs::copy_file(target().c_modules / module, path(module), fs::copy_options::overwrite_existing);
        ASSERT_NO_FATAL_FAILURE(pack(stub, exe("app"), {"main.lua", "allinone.lua", "lfs.dll", "callback.dll",
                                                        "allinone.dll"}));
        fs::create_directories(path(folder));
        // The program is moved into its folder alone, so anything it writes there while running
        // shows up in the listing.
        fs::rename(path(exe("app")), path(folder) / exe("app"));
    }
};

}  // namespace

TEST_F(WindowsCModulesInside, WindowsModulesRunAloneInTheirFolder)
{
    write("main.lua", windows_script);
    write("allinone.lua", allinone_script);
    // The engine itself, with its own lua51.dll, the DLLs and the scripts
    // in a folder.
    fs::create_directories(path("installed"));
    for (const char* file : {"main.lua", "allinone.lua"})
        fs::copy_file(path(file), path("installed") / file);
    for (const char* module : {"lfs.dll", "callback.dll", "allinone.dll"})
        fs::copy_file(target().c_modules / module, path("installed") / module);
    // The engine with its own lua51.dll and the DLLs installed gives the expected output; the
    // alpha and beta line shows that the all-in-one library opened.
    RunResult expected = run({target().luajit, "main.lua"}, in_folder("installed"));
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(expected.err, "");
    ASSERT_NE(expected.out.find(text("alpha\t42\tbeta\t2\n")), Bytes::npos) << expected.out;

    // The console and the windowed stub must both give the engine's output, and neither may leave
    // a file in the folder.
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string folder = std::string("alone_") + stub;
        ASSERT_NO_FATAL_FAILURE(pack_alone(stub, folder));
        ASSERT_EQ(listing(path(folder)), std::vector<std::string>{exe("app")});
        RunResult r = run_program(exe("app"), {}, in_folder(folder));
        EXPECT_EQ(r.err, "") << stub;
        EXPECT_EQ(r.out, expected.out) << stub;
        EXPECT_EQ(r.status, 0) << stub;
        EXPECT_EQ(listing(path(folder)), std::vector<std::string>{exe("app")}) << stub;
    }

    // The listing names each DLL with its openers and how it loads.
    RunResult list = zemblor({"-q", "--list", "alone_runtime-console/" + exe("app")});
    EXPECT_EQ(list.status, 0) << list.err;
    // Each row's machine is the base's, followed by "DLL"; "memory" marks the DLLs loaded from
    // memory.
    const std::string machine = base_description() + " DLL";
    for (const std::string& row :
         {"lfs (C module: " + machine + "; luaopen_lfs; memory)",
          "callback (C module: " + machine + "; luaopen_callback; memory)",
          "allinone (C module: " + machine + "; luaopen_allinone_alpha luaopen_allinone_beta; memory)"})
        EXPECT_NE(list.out.find("  yes   " + row + text("\r\n")), Bytes::npos) << row << "\n" << list.out;
}

TEST_F(WindowsCModulesInside, AChainOfDllsIsPackedAndListed)
{
    // chain_a.dll imports Chain_B.DLL, which opens no module: both go to
    // the system loader, and chain_b is entered again under the name the
    // import is looked up by.
    write("main.lua", "print(require('chain_a').value)\n");
    for (const char* dll : {"chain_a.dll", "chain_b.dll"})
        fs::copy_file(target().c_modules / "chain" / dll, path(dll), fs::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(pack("runtime-console", exe("app"), {"main.lua", "chain_a.dll", "chain_b.dll"}));
    RunResult list = zemblor({"-q", "--list", exe("app")});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // The forwarder is listed as one more packed DLL, exporting the engine's own openers.
    const std::string machine = base_description() + " DLL";
    // The forwarder of the Lua API, which Windows' loader binds chain_a's
    // imports of lua51.dll to, exports the engine's own openers.
    const std::string forwarder_openers =
        "luaopen_base luaopen_bit luaopen_debug luaopen_ffi luaopen_io luaopen_jit luaopen_math luaopen_os "
        "luaopen_package luaopen_string luaopen_string_buffer luaopen_table";
    const std::vector<std::string> modules = {
        "main",
        "chain_a (C module: " + machine + "; luaopen_chain_a; system loader: in a chain of DLLs)",
        "chain_b (C module: " + machine + "; opens no module, needed by chain_a; system loader: in a chain of DLLs)",
        "lua51.dll (C module: " + machine + "; " + forwarder_openers + "; system loader: in a chain of DLLs)",
        "chain_b.dll (DLL name, chunk of #2)",
    };
    // Lines end as the packer's text output ends on the target.
    const Bytes line_end = text("\r\n");
    std::vector<std::string> rows;
    std::size_t at = list.out.find(" Module" + line_end);
    ASSERT_NE(at, Bytes::npos) << list.out;
    // Skips " Module", which is 7 characters, and the target's line end before reading rows.
    for (at += 7 + line_end.size(); at < list.out.size();) {
        std::size_t end = list.out.find(line_end, at);
        rows.push_back(list.out.substr(at, end - at));
        at = end + line_end.size();
    }
    ASSERT_EQ(rows.size(), modules.size()) << list.out;
    for (std::size_t i = 0; i < rows.size(); i++)
        EXPECT_TRUE(rows[i].ends_with("  yes   " + modules[i])) << rows[i];

    // It runs alone in its folder: chain_a gets the packed chain_b.
    fs::create_directories(path("alone"));
    fs::rename(path(exe("app")), path("alone") / exe("app"));
    // With no DLL beside it, only the packed chain_b can satisfy chain_a's import.
    RunResult r = run_program(exe("app"), {}, in_folder("alone"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text("42\n"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(WindowsCModulesInside, DllsThatCouldNotLoadAreRefused)
{
    write("main.lua", "print(1)\n");
    for (const char* dll : {"chain/chain_a.dll", "chain/chain_b.dll", "cycle/cycle_a.dll", "cycle/cycle_b.dll"})
        fs::copy_file(target().c_modules / dll, path(fs::path(dll).filename().string()),
                      fs::copy_options::overwrite_existing);
    struct Case {
        std::vector<std::string> scripts;
        std::string message;
    };
    // The base is copied with no forwarder beside it, so the third case must fail even though its
    // chain is complete.
    const Case cases[] = {
        {{"main.lua", "cycle_a.dll", "cycle_b.dll"},
         "C modules import each other in a cycle: cycle_a.dll -> cycle_b.dll -> cycle_a.dll; the program cannot "
         "load DLLs that import each other\r\n"},
        {{"main.lua", "chain_b.dll"},
         "C module chain_b.dll opens no module (it exports no luaopen_ function) and no packed DLL imports it: "
         "nothing in the program could load it\r\n"},
        // A base without the forwarder beside it (the test's copy has none).
        {{"main.lua", "chain_a.dll", "chain_b.dll"},
         "C module chain_a.dll loads through Windows' own loader and so needs the forwarder lua51.dll, which "
         "cannot be read\r\n"},
    };
    copy_stub("runtime-console", "stub.base");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "-b", "stub.base", "-o", exe("out")};
        args.insert(args.end(), c.scripts.begin(), c.scripts.end());
        RunResult r = zemblor(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, text(c.message));
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_FALSE(exists(exe("out"))) << c.message;
    }
}

TEST_F(WindowsCModulesInside, WindowsModulesLeaveNothingBehind)
{
    write("main.lua",
          "local lfs = require('lfs')\n"
          "local allinone = require('allinone')\n"
          "local mode, who = ...\n"
          "if mode == 'temp' then print(os.getenv('TEMP')) return end\n"
          "if mode == 'error' then error('failed on purpose', 0) end\n"
          "if mode == 'exit' then io.stdout:write('exiting\\n') io.stdout:flush() os.exit(7) end\n"
          "if mode == 'twice' then local t = os.clock() + 0.5 while os.clock() < t do end end\n"
          "print(mode, who, allinone.alpha.twice(2), lfs.attributes('.', 'mode'))\n");
    write("allinone.lua", allinone_script);
    ASSERT_NO_FATAL_FAILURE(pack_alone("runtime-console", "alone"));
    // The temporary folder of the Wine prefix's user, as the program sees it.
    RunResult temp = run_program(exe("app"), {"temp"}, in_folder("alone"));
    ASSERT_EQ(temp.status, 0) << temp.err;
    // Keeps the first line only; a Windows program's output ends in CRLF.
    std::string windows_temp = temp.out.substr(0, temp.out.find('\r'));
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_TRUE(prefix != nullptr && windows_temp.size() > 3 && windows_temp[1] == ':') << windows_temp;
    std::string unix_temp = std::string(prefix) + "/drive_c/" + windows_temp.substr(3);
    std::replace(unix_temp.begin(), unix_temp.end(), '\\', '/');
    // Created when missing, so the before and after listings are both possible.
    fs::create_directories(unix_temp);
    const std::vector<std::string> temp_before = listing(unix_temp);

    struct Case {
        const char* mode;
        int status;
        Bytes out;
    };
    const Case cases[] = {{"end", 0, text("end\tnil\t4\tdirectory\n")},
                          {"error", 3, ""},
                          {"exit", 7, text("exiting\n")}};
    // For each way of ending, the folder must hold only the program and the temporary folder must
    // match its first listing.
    for (const auto& c : cases) {
        RunResult r = run_program(exe("app"), {c.mode}, in_folder("alone"));
        EXPECT_EQ(r.status, c.status) << c.mode << r.err;
        EXPECT_EQ(r.out, c.out) << c.mode;
        EXPECT_EQ(listing(path("alone")), std::vector<std::string>{exe("app")}) << c.mode;
        EXPECT_EQ(listing(unix_temp), temp_before) << c.mode;
    }
    // Two at once.
    std::string launcher;
    // Each target's launcher words (Wine, for example) go in front of each of the two background
    // runs.
    for (const auto& word : target().launcher)
        launcher += word + " ";
    RunOptions options = in_folder("alone");
    // os.clock busy-waits half a second so the two runs overlap; their stderr is discarded and
    // their lines are sorted, since either may finish first.
    RunResult both = run({"sh", "-c", "{ " + launcher + "./" + exe("app") + " twice A & " + launcher + "./" +
                                          exe("app") + " twice B & wait; } 2> /dev/null | sort"},
                         options, true);
    EXPECT_EQ(both.out, text("twice\tA\t4\tdirectory\n") + text("twice\tB\t4\tdirectory\n"));
    EXPECT_EQ(listing(path("alone")), std::vector<std::string>{exe("app")});
    EXPECT_EQ(listing(unix_temp), temp_before);
}
