// Programs written by others: the tests and examples of pure-Lua libraries
// from Debian's packages, laid out by scripts/deps/fetch-test-libraries.sh in the
// folder ZEMBLOR_LIBRARIES (default: the build tree's libraries/). Each one,
// packed with every module of its library and run from an empty folder,
// writes the same bytes and ends with the same status as the same program
// run by the target's luajit from source.
#include "harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#ifndef ZEMBLOR_DEFAULT_LIBRARIES
#define ZEMBLOR_DEFAULT_LIBRARIES ""
#endif

namespace {

struct Run {
    std::vector<std::string> args;
    int status;  // how the program ends, from source and packed alike
};

struct Program {
    std::string id;       // names the case
    std::string library;  // its folder among the fetched libraries
    std::string main;     // the main script, named on the command line
    std::vector<std::string> modules;  // packed from a script list
    std::vector<std::string> pack_options;
    std::vector<Run> runs;
};

fs::path libraries()
{
    const char* value = std::getenv("ZEMBLOR_LIBRARIES");
    return value != nullptr ? value : ZEMBLOR_DEFAULT_LIBRARIES;
}

// The name require knows a script by: "lib/util.lua" is "lib.util".
std::string module_name(std::string path)
{
    path.erase(path.rfind('.'));
    std::replace(path.begin(), path.end(), '/', '.');
    return path;
}

const std::vector<std::string> argparse_checks = {
    "checks/actions.lua", "checks/arguments.lua", "checks/commands.lua",
    "checks/convert.lua", "checks/default.lua",   "checks/help.lua",
    "checks/invalid_property.lua", "checks/mutex.lua", "checks/options.lua",
    "checks/pparse.lua", "checks/tip.lua",        "checks/usage.lua",
};

std::vector<std::string> module_names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const auto& path : paths)
        names.push_back(module_name(path));
    return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The drivers (run_*.lua) come from tests/e2e/libraries; what they run is the
// library's own. Stripped bytecode carries no line numbers and no names of
// locals: where a program prints those, it runs packed with -g, which keeps
// the chunk names luajit gives the sources (see pack_program).
const Program programs[] = {
    // Two of luaunit's own tests read line numbers and function names from
    // tracebacks: left out of the stripped run, kept in the one with -g.
    {"luaunit_suite", "luaunit", "run_luaunit.lua", {"luaunit.lua", "test/test_luaunit.lua"}, {},
     {{{"test.test_luaunit", "-v", "-x", "test_FailFmt", "-x", "test_protectedCall"}, 0}}},
    {"luaunit_suite_with_debug_information", "luaunit", "run_luaunit.lua",
     {"luaunit.lua", "test/test_luaunit.lua"}, {"-g"},
     {{{"test.test_luaunit", "-v"}, 0}}},
    // Failures and errors: the exit status counts them. Quiet TAP output
    // names them only; the default one also prints their messages, which
    // carry the failing line.
    {"luaunit_failures", "luaunit", "run_luaunit.lua", {"luaunit.lua", "test/test_with_err_fail_pass.lua"}, {},
     {{{"test.test_with_err_fail_pass", "-o", "tap", "--quiet"}, 10},
      {{"test.test_with_err_fail_pass", "-o", "tap", "--quiet", "-p", "Success"}, 0}}},
    {"luaunit_failure_messages", "luaunit", "run_luaunit.lua",
     {"luaunit.lua", "test/test_with_err_fail_pass.lua"}, {"-g"},
     {{{"test.test_with_err_fail_pass", "-o", "tap"}, 10}}},
    {"argparse_checks", "argparse", "run_checks.lua", concat({"argparse.lua"}, argparse_checks), {},
     {{module_names(argparse_checks), 0}}},
    // The command lines of argparse's own integrity tests.
    {"argparse_example", "argparse", "run_example.lua", {"argparse.lua", "checks/script.lua"}, {},
     {{{"checks.script"}, 1},
      {{"checks.script", "foo", "bar"}, 1},
      {{"checks.script", "--verbose=true"}, 1},
      {{"checks.script", "-vq"}, 1},
      {{"checks.script", "foo", "nstall"}, 1},
      {{"checks.script", "foo", "install", "bar", "--form=there"}, 1},
      {{"checks.script", "--help"}, 0},
      {{"checks.script", "foo", "help", "install"}, 0},
      {{"checks.script", "-v", "foo", "--verbose"}, 0},
      {{"checks.script", "foo", "--verbose", "install", "bar", "0.1", "--from=there", "-vv"}, 0}}},
    // The command lines of argparse's own completion tests.
    {"argparse_completion_example", "argparse", "run_example.lua", {"argparse.lua", "checks/comptest.lua"}, {},
     {{{"checks.comptest", "completion", "bash"}, 0},
      {{"checks.comptest", "completion", "zsh"}, 0},
      {{"checks.comptest", "completion", "fish"}, 0},
      {{"checks.comptest", "install", "--deps-mode", "some"}, 1}}},
    // dkjson's test program; "esc" also encodes every character of the BMP.
    {"dkjson_test", "dkjson", "run_jsontest.lua", {"dkjson.lua", "jsontest.lua"}, {},
     {{{}, 0}, {{"dkjson", "esc"}, 0}}},
    {"inspect_checks", "inspect", "run_checks.lua", {"inspect.lua", "checks/unindent.lua", "checks/inspect.lua"}, {},
     {{{"checks.inspect"}, 0}}},
};

// Both runs look for Lua files in their own folder only: the sources beside
// the oracle, nothing beside the packed program.
const std::map<std::string, std::string> lua_path = {{"LUA_PATH", "?.lua"}};

class Libraries : public E2E, public testing::WithParamInterface<Program> {
protected:
    // Copies the program's scripts from the library's folder into the test's.
    void copy_sources(const Program& p)
    {
        const fs::path from = libraries() / p.library;
        for (const auto& script : concat({p.main}, p.modules)) {
            ASSERT_TRUE(fs::is_regular_file(from / script))
                << (from / script) << " is missing: run scripts/deps/fetch-test-libraries.sh " << libraries();
            write(script, read_file(from / script));
        }
    }

    // Packs the main script and, from a list, the modules; moves the program
    // into the folder "empty", where it is alone. The list names the scripts
    // as the target's luajit finds them, with backslashes on Windows: the
    // chunk names that -g keeps are then the same ("@test\test_luaunit.lua").
    void pack_program(const Program& p)
    {
        Bytes list;
        for (auto module : p.modules) {
            if (windows())
                std::replace(module.begin(), module.end(), '/', '\\');
            list += module + "\n";
        }
        write("modules.txt", list);
        ASSERT_NO_FATAL_FAILURE(
            pack("runtime-console", exe("app"), {p.main}, concat(p.pack_options, {"-f", "modules.txt"})));
        fs::create_directory(path("empty"));
        fs::rename(path(exe("app")), path("empty") / exe("app"));
    }
};

std::string case_name(const testing::TestParamInfo<Program>& info)
{
    return info.param.id;
}

// How gtest shows a case in its reports.
void PrintTo(const Program& p, std::ostream* out)
{
    *out << p.id;
}

}  // namespace

TEST_P(Libraries, PackedRunsAsFromSource)
{
    const Program& p = GetParam();
    ASSERT_TRUE(fs::is_directory(libraries()))
        << "no test libraries in " << libraries() << ": run scripts/deps/fetch-test-libraries.sh " << libraries()
        << " (or point ZEMBLOR_LIBRARIES at the folder it filled)";
    ASSERT_NO_FATAL_FAILURE(copy_sources(p));
    ASSERT_NO_FATAL_FAILURE(pack_program(p));
    for (const auto& run : p.runs) {
        std::vector<std::string> args = run.args;
        // The engine on arm64 keeps integer-valued numbers as integers
        // (dual-number mode), so -0 there is 0: luaunit's own tests of
        // signed zeros and infinities fail in the engine itself, from
        // source as packed.
        if (target().aarch64 && p.library == "luaunit" && args.at(0) == "test.test_luaunit")
            args = concat(args, {"-x", "PlusZero", "-x", "MinusZero", "-x", "PlusInf", "-x", "MinusInf"});
        std::string what = p.main;
        for (const auto& arg : args)
            what += " " + arg;
        RunResult oracle = luajit(concat({p.main}, args), lua_path);
        ASSERT_EQ(oracle.status, run.status) << "from source: " << what << "\n" << oracle.err;
        RunOptions options;
        options.cwd = path("empty");
        options.env = lua_path;
        RunResult packed = run_program(exe("app"), args, options);
        EXPECT_EQ(packed.out, oracle.out) << what;
        EXPECT_EQ(packed.err, oracle.err) << what;
        EXPECT_EQ(packed.status, oracle.status) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, Libraries, testing::ValuesIn(programs), case_name);
