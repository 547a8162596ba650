// Windows C modules that need what Windows' own loader gives a DLL loaded
// from disk: a module that looks itself up (by address, handle, name, its
// resources), native thread-local variables of two copies of one DLL, the
// thread notifications of DllMain, C++ exceptions inside a module. Each is
// the tests' own DLL with that one behaviour (tests/c_modules). A packed
// program must print exactly what the engine's own luajit.exe prints with
// the same DLLs beside the script, run alone in its folder, from a current
// folder of decoys that are on PATH too: a DLL loaded by name instead of
// the one the program carries ends it with "decoy".
#include "harness.hpp"

#include <algorithm>

namespace {

class WindowsDlls : public WindowsModulesTest {
protected:
    // Whether the programs under test are 32-bit ones (the stub's PE
    // machine field is i386's).
    bool i686() const
    {
        Bytes stub = read_file(target().program("runtime-console"));
        return le32(stub, le32(stub, 0x3C) + 4) % 0x10000 == 0x14C;
    }

    // The engine's luajit.exe running main.lua (written in the test's
    // folder) in a folder of its own with the modules beside it, where its
    // C path (".\?.dll") finds them; nothing on WINEPATH.
    RunResult reference(const std::vector<std::string>& modules)
    {
        const fs::path folder = path("reference");
        fs::create_directories(folder);
        fs::copy_file(path("main.lua"), folder / "main.lua");
        for (const auto& module : modules)
            fs::copy_file(target().c_modules / module, folder / module);
        RunOptions options;
        options.cwd = folder;
        options.env["WINEPATH"] = "";
        return run({target().luajit, "main.lua"}, options);
    }

    // Packs main.lua with the modules (copied into the test's folder) into
    // alone/app.exe, alone there; each module has a decoy of its name.
    void pack_alone(const std::vector<std::string>& modules)
    {
        std::vector<std::string> scripts = {"main.lua"};
        for (const auto& module : modules) {
            ASSERT_TRUE(fs::exists(target().c_modules / "decoys" / module)) << "no decoy of " << module;
            fs::copy_file(target().c_modules / module, path(module), fs::copy_options::overwrite_existing);
            scripts.push_back(module);
        }
        ASSERT_NO_FATAL_FAILURE(pack("runtime-console", exe("app"), scripts));
        fs::create_directories(path("alone"));
        fs::rename(path(exe("app")), path("alone") / exe("app"));
    }

    // The reference must print expected_out, what Windows gives (a check
    // of the DLLs and of Wine); the packed program, run among the decoys,
    // must then give the same bytes on both streams and the same status.
    void expect_as_reference(const std::vector<std::string>& modules, const Bytes& expected_out)
    {
        RunResult expected = reference(modules);
        ASSERT_EQ(expected.status, 0) << expected.err;
        ASSERT_EQ(expected.err, "");
        ASSERT_EQ(expected.out, text(expected_out));
        ASSERT_NO_FATAL_FAILURE(pack_alone(modules));
        RunResult r = run_among_decoys(path("alone") / exe("app"));
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.status, expected.status);
    }
};

// What the program goes on to do once the modules ran: a program whose own
// memory a module wrote over shows it here, if not before.
const Bytes goes_on =
    "local t = {}\n"
    "for i = 1, 100000 do t[i] = tostring(i) end\n"
    "print(#t, t[99999], pcall(error, 'after', 0))\n";
const Bytes goes_on_output = "100000\t99999\tfalse\tafter\n";

}  // namespace

TEST_F(WindowsDlls, ModuleLooksItselfUp)
{
    write("main.lua",
          "local found = require('selflookup').look()\n"
          "for _, what in ipairs({'handle', 'pinned', 'by_name', 'file_name', 'export', 'string', 'resource'}) do\n"
          "  print(what, found[what])\n"
          "end\n"
          "print(#require('selflookup').look().resource)\n" + goes_on);
    expect_as_reference({"selflookup.dll"},
                        "handle\town module\n"
                        "pinned\town module\n"
                        "by_name\town module\n"
                        "file_name\tselflookup.dll\n"
                        "export\town opener\n"
                        "string\ta string resource of selflookup\n"
                        "resource\tcustom resource bytes\n"
                        "21\n" + goes_on_output);
}

TEST_F(WindowsDlls, EachCopyOfADllHasItsOwnThreadLocals)
{
    // threadvars2.dll is threadvars.dll under another name: Windows loads
    // two modules, each with its own slot of thread-local blocks, filled
    // from the template (7, 8, 9) for each thread.
    Bytes script =
        "local a, b = require('threadvars'), require('threadvars2')\n"
        "print(a.get()) print(b.get())\n"
        "a.set(100) print(a.get()) print(b.get())\n"
        "b.set(200) print(a.get()) print(b.get())\n";
    Bytes output = "7\t8\t9\n7\t8\t9\n100\t101\t102\n7\t8\t9\n100\t101\t102\n200\t201\t202\n";
    // A thread started later gets the template; this thread keeps its own.
    // (Threads only on x86-64: 32-bit Wine through qemu-i386 is not
    // reliable with them.)
    if (!i686()) {
        script += "print(a.on_new_thread()) print(b.on_new_thread()) print(a.get()) print(b.get())\n";
        output += "7\t8\t9\n7\t8\t9\n100\t101\t102\n200\t201\t202\n";
    }
    write("main.lua", script + goes_on);
    expect_as_reference({"threadvars.dll", "threadvars2.dll"}, output + goes_on_output);
}

TEST_F(WindowsDlls, DllMainHearsOfEachThread)
{
    if (i686())
        GTEST_SKIP() << "32-bit Wine through qemu-i386 is not reliable with threads (../shared/PLATFORMS.md)";
    // One DLL_THREAD_ATTACH and one DLL_THREAD_DETACH for each thread that
    // starts and ends while the DLL is loaded; DLL_PROCESS_ATTACH once.
    write("main.lua",
          "local count = require('threadcount')\n"
          "print(count.process_attached())\n"
          "print(count.run())\n"
          "print(count.run())\n" + goes_on);
    expect_as_reference({"threadcount.dll"}, "1\nran\t1\t1\nran\t1\t1\n" + goes_on_output);
}

TEST_F(WindowsDlls, CppModuleCatchesItsOwnExceptions)
{
    write("main.lua",
          "local throwing = require('throwing')\n"
          "print(throwing.catch_it('thrown three calls deep'))\n"
          "print(throwing.catch_it())\n"
          "for i = 1, 500 do\n"
          "  assert(throwing.catch_it(tostring(i)) == 'caught runtime_error: ' .. i)\n"
          "end\n"
          "print('500 caught')\n" + goes_on);
    expect_as_reference({"throwing.dll"},
                        "caught runtime_error: thrown three calls deep\n"
                        "caught int 42\n"
                        "500 caught\n" + goes_on_output);
}

TEST_F(WindowsDlls, DecoysAreWhereWindowsLooksForADllByName)
{
    // The program itself loads DLLs by name: each decoy place alone is
    // searched, so a program that took a DLL by name would be caught there.
    write("main.lua", "print(package.loadlib(..., '*'))\n");
    ASSERT_NO_FATAL_FAILURE(pack_alone({}));
    std::vector<std::string> decoys;
    for (const auto& entry : fs::directory_iterator(target().c_modules / "decoys"))
        decoys.push_back(entry.path().filename().string());
    const std::string libcrypto = i686() ? "libcrypto-3.dll" : "libcrypto-3-x64.dll";
    const std::string libssl = i686() ? "libssl-3.dll" : "libssl-3-x64.dll";
    // zlib1.dll is left out: Wine has a zlib1.dll of its own in its system
    // folder, which Windows searches before these places.
    for (const std::string& name : {std::string("lfs.dll"), std::string("selflookup.dll"), libcrypto}) {
        for (DecoyPlaces places : {DecoyPlaces::current_folder, DecoyPlaces::path}) {
            RunResult r = run_among_decoys(path("alone") / exe("app"), {name}, places);
            const Bytes said = "decoy " + wine_path(path("decoys") / name) + "\n";
            EXPECT_EQ(r.out, said) << name;
            EXPECT_EQ(r.err, said) << name;
            EXPECT_EQ(r.status, 99) << name;
        }
    }
    // Each DLL the tests pack has its decoy.
    for (const char* name : {"lua51.dll", "lfs.dll", "callback.dll", "allinone.dll", "core.dll",
                                    "selflookup.dll", "threadvars.dll", "threadvars2.dll", "threadcount.dll",
                                    "throwing.dll", "zlib1.dll", libcrypto.c_str(), libssl.c_str()})
        EXPECT_NE(std::find(decoys.begin(), decoys.end(), name), decoys.end()) << name;
}

TEST_F(WindowsDlls, ModulesRunAmongDecoys)
{
    // lfs, the module that calls back into the engine and the all-in-one
    // library, with its script.
    write("main.lua",
          "local lfs = require('lfs')\n"
          "local cb = require('callback')\n"
          "local alpha, beta = require('allinone.alpha'), require('allinone.beta')\n"
          "print(type(lfs._VERSION), lfs.attributes('.', 'mode'))\n"
          "print(cb.pcall(function(x) error('failed with ' .. x, 0) end, 5))\n"
          "print(alpha.name, alpha.twice(21), beta.name, beta.opened())\n" + goes_on);
    expect_as_reference({"lfs.dll", "callback.dll", "allinone.dll"},
                        "string\tdirectory\n"
                        "false\tfailed with 5\n"
                        "alpha\t42\tbeta\t2\n" + goes_on_output);
}

TEST_F(WindowsDlls, DllMainHearsThatTheProcessEnds)
{
    // However the main script ends, the module's DllMain hears of it, once,
    // after the script's own output: at its end, through os.exit, after an
    // error (whose status is the program's own, 3, where luajit.exe gives
    // 1). The module writes its notice with WriteFile: "\n" as it is.
    struct Case {
        const char* name;
        Bytes script;
        int status;
    };
    const Case cases[] = {
        {"end", "require('detach') print('main ends')\n", 0},
        {"exit", "require('detach') print('exits') io.stdout:flush() os.exit(5)\n", 5},
        {"error", "require('detach') print('fails') io.stdout:flush() error('on purpose', 0)\n", 3},
    };
    for (const auto& c : cases) {
        fs::remove_all(path("reference"));
        fs::remove_all(path("alone"));
        write("main.lua", c.script);
        RunResult expected = reference({"detach.dll"});
        ASSERT_NE(expected.out.find(Bytes("detached\n")), Bytes::npos) << c.name << expected.out;
        ASSERT_NO_FATAL_FAILURE(pack_alone({"detach.dll"}));
        RunResult r = run_among_decoys(path("alone") / exe("app"));
        EXPECT_EQ(r.out, expected.out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}
