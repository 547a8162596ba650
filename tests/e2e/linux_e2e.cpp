// What only the Linux build has: stubs that carry the engine, so that a
// packed program needs no libluajit on the machine that runs it, and still
// loads the system's C modules from disk.
#include "harness.hpp"

#include <unistd.h>

namespace {

// Debian's lua-cjson and lua-lpeg, built for the engine's Lua 5.1 API, of
// the target's architecture (arm64 ones through multiarch).
std::string c_module_dir()
{
    return Target::get().aarch64 ? "/usr/lib/aarch64-linux-gnu/lua/5.1/" : "/usr/lib/x86_64-linux-gnu/lua/5.1/";
}
std::string c_module_path() { return c_module_dir() + "?.so"; }

const Bytes c_module_script =
    "local cjson = require('cjson')\n"
    "local lpeg = require('lpeg')\n"
    "local t = cjson.decode('{\"list\":[1,2,3],\"name\":\"x\"}')\n"
    "print(cjson.encode(t.list), t.name)\n"
    "local number = lpeg.C(lpeg.R('09') ^ 1) * lpeg.P('.') * lpeg.C(lpeg.R('09') ^ 1)\n"
    "print(lpeg.match(number, '3.14 and more'))\n"
    "print(package.loaded.cjson == cjson, type(lpeg.version()))\n";
const Bytes c_module_output = "[1,2,3]\tx\n3\t14\ntrue\tstring\n";

class Linux : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (windows())
            GTEST_SKIP() << "a Linux matter";
        for (const char* module : {"cjson.so", "lpeg.so"})
            ASSERT_TRUE(fs::exists(c_module_dir() + module))
                << c_module_dir() << module << " is missing: run scripts/setup.sh all";
        write("main.lua", c_module_script);
        ASSERT_NO_FATAL_FAILURE(pack("runtime-console", "app", {"main.lua"}));
    }

    // The C module path, and for sanitizer builds a leak suppression for
    // cjson's buffer, which its __gc frees: the stub ends without closing
    // the engine, as the process's end frees everything anyway.
    RunOptions with_c_modules()
    {
        write("lsan.supp", "leak:cjson.so\n");
        RunOptions options;
        options.env["LUA_CPATH"] = c_module_path();
        options.env["LSAN_OPTIONS"] =
            "print_suppressions=0:suppressions=" + path("lsan.supp").string();
        return options;
    }
};

// The file behind a shared library of the target's architecture, as the
// dynamic loader's cache names it.
fs::path installed_library(const std::string& soname)
{
    RunResult r = run({"/sbin/ldconfig", "-p"}, {}, true);
    const std::string kind = Target::get().aarch64 ? "AArch64" : "x86-64";
    std::size_t at = r.out.find(soname + " (libc6," + kind + ")");
    if (at == Bytes::npos)
        return {};
    at = r.out.find(" => ", at);
    if (at == Bytes::npos)
        return {};
    at += 4;
    return fs::canonical(r.out.substr(at, r.out.find('\n', at) - at));
}

}  // namespace

TEST_F(Linux, PackedProgramRequiresCModulesFromDisk)
{
    RunResult r = run_program("app", {}, with_c_modules());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c_module_output);
    EXPECT_EQ(r.status, 0);
    // The same script run by the engine itself.
    RunResult oracle = luajit({"main.lua"}, {{"LUA_CPATH", c_module_path()}});
    EXPECT_EQ(oracle.out, r.out);
}

TEST_F(Linux, PackedProgramRunsWithoutTheEngineLibrary)
{
    if (!ZEMBLOR_STUBS_CARRY_ENGINE)
        GTEST_SKIP() << "this build's stubs load the shared engine (ZEMBLOR_STATIC_ENGINE=OFF, sanitizers)";
    if (geteuid() != 0)
        GTEST_SKIP() << "hiding the engine library takes a mount namespace, which needs root";
    // The engine library the machine has (the shared option's stubs and
    // other programs load it), hidden behind an empty file: the shell shows
    // that it is hidden before the program runs.
    fs::path engine = installed_library("libluajit-5.1.so.2");
    if (engine.empty() && target().aarch64) {
        // No arm64 engine library on this machine: nothing the program
        // could load instead of its own engine.
        RunResult r = run_program("app", {}, with_c_modules());
        EXPECT_EQ(r.out, c_module_output);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        return;
    }
    ASSERT_FALSE(engine.empty()) << "the machine has no libluajit-5.1.so.2 to hide";
    const Bytes script =
        "mount --bind /dev/null \"$1\" || exit 90\n"
        "[ -s \"$1\" ] && echo 'library: readable' || echo 'library: hidden'\n"
        "./app; echo \"app: $?\"\n";
    RunOptions options = with_c_modules();
    options.cwd = dir;
    RunResult r = run({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                       engine.string()},
                      options, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "library: hidden\n" + c_module_output + "app: 0\n");
    EXPECT_EQ(r.err, "");
}
