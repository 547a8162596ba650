// What only the Windows build has: subsystems, wildcard expansion, paths
// outside the ANSI code page and beyond 260 characters, 32-bit bytecode.
#include "harness.hpp"

#include <algorithm>

namespace {

// The Subsystem field of a PE file's optional header.
int pe_subsystem(const Bytes& file)
{
    std::uint32_t pe = le32(file, 0x3C);
    if (file.substr(pe, 4) != Bytes("PE\0\0", 4))
        return -1;
    std::size_t optional_header = pe + 24;
    return static_cast<unsigned char>(file.at(optional_header + 68)) |
           static_cast<unsigned char>(file.at(optional_header + 69)) << 8;
}

// The Machine field of a PE file's header.
int pe_machine(const Bytes& file)
{
    std::uint32_t pe = le32(file, 0x3C);
    return static_cast<unsigned char>(file.at(pe + 4)) | static_cast<unsigned char>(file.at(pe + 5)) << 8;
}

constexpr int machine_i386 = 0x14C;
constexpr int windows_gui = 2;
constexpr int windows_console = 3;

class Windows : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (!windows())
            GTEST_SKIP() << "a Windows matter";
    }
};

}  // namespace

TEST_F(Windows, Subsystems)
{
    EXPECT_EQ(pe_subsystem(read_file(target().program("zemblor"))), windows_console);
    EXPECT_EQ(pe_subsystem(read_file(target().program("runtime-console"))), windows_console);
    EXPECT_EQ(pe_subsystem(read_file(target().program("runtime-windowed"))), windows_gui);
}

TEST_F(Windows, WildcardsAreExpanded)
{
    for (const char* name : {"a", "b", "c"})
        write(std::string(name) + ".lua", std::string("print('") + name + "', ...)\n");
    write("x.txt", "");
    write("y.txt", "");
    copy_stub("runtime-console", "stub.base");
    RunResult r = zemblor({"-q", "-b", "stub.base", "-o", "app.exe", "*.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto entries = read_payload(read("app.exe")).entries;
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name.substr(0, e.name.size() - 1));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c"}));

    // The first match is the main script; a packed program gets *.txt expanded.
    r = run_program("app.exe", {"*.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    bool listed = out == text(names[0] + "\tx.txt\ty.txt\n") || out == text(names[0] + "\ty.txt\tx.txt\n");
    EXPECT_TRUE(listed) << out;
}

TEST_F(Windows, WildcardMatchesComeInNameOrder)
{
    // Made in another order than the names': the order a folder lists its
    // files in never reaches the output.
    const std::vector<std::string> made = {"zeta", "alpha", "mike", "bravo", "yankee", "charlie",
                                           "xray", "delta"};
    for (const auto& name : made)
        write(name + ".lua", "return '" + name + "'\n");
    copy_stub("runtime-console", "stub.base");
    RunResult r = zemblor({"-q", "-b", "stub.base", "-o", "app.exe", "*.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : read_payload(read("app.exe")).entries)
        names.push_back(e.name.substr(0, e.name.size() - 1));
    std::vector<std::string> sorted = made;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
}

TEST_F(Windows, RunsFromAFolderOutsideTheAnsiCodePage)
{
    const std::string folder = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC_"
                               "\xE6\xBC\xA2\xE5\xAD\x97";  // Greek and CJK letters
    std::string app = exe("app");
    {
        write("main.lua", "print(require('lib.m'))\n");
        write("lib/m.lua", "return 'module found'\n");
        pack("runtime-console", app, {"main.lua", "lib/m.lua"});
    }
    fs::create_directory(path(folder));
    fs::rename(path(app), path(folder + "/" + app));
    RunOptions options;
    options.cwd = dir / folder;
    options.env["WINEPATH"] = "";
    RunResult r = run_program(app, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("module found\n"));
}

TEST_F(Windows, PathLongerThan260EndsInAStartupFailure)
{
    std::string deep;
    while (deep.size() < 300)
        deep += std::string(50, 'd') + "/";
    write("main.lua", "print('ran')\n");
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        std::string app = exe(std::string("app_") + stub);
        pack(stub, app, {"main.lua"});
        fs::create_directories(path(deep));
        fs::rename(path(app), path(deep + app));
        RunResult r = run_program(deep + app);
        EXPECT_FALSE(r.timed_out) << stub;
        if (std::string(stub) == "runtime-console") {
            EXPECT_EQ(r.status, 3) << stub;
            EXPECT_EQ(r.err, "") << stub;
        } else {
            EXPECT_EQ(r.status, 2) << stub;
            EXPECT_EQ(r.err, text("Unable to run this program; corrupted executable, permission "
                                  "problem or insufficient memory\r\n"))
                << stub;
        }
        EXPECT_EQ(r.out, "") << stub;
    }
}

TEST_F(Windows, PackerAtAPathLongerThan260)
{
    // The engine's package library cannot take such a path while it opens;
    // the packer compiles in a state without it, so the path does not
    // matter: the same bytes as from the packer of the build's folder.
    std::string deep;
    while (deep.size() < 300)
        deep += std::string(50, 'p') + "/";
    fs::create_directories(path(deep));
    fs::copy_file(target().program("zemblor"), path(deep + exe("zemblor")));
    copy_stub("runtime-console", "stub.base");
    write("main.lua", "print(1)\n");
    RunOptions options;
    options.cwd = dir;
    RunResult r = run({deep + exe("zemblor"), "-q", "-b", "stub.base", "-o", "app.exe", "main.lua"},
                      options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult here = zemblor({"-q", "-b", "stub.base", "-o", "here.exe", "main.lua"});
    ASSERT_EQ(here.status, 0) << here.err;
    EXPECT_TRUE(read("app.exe") == read("here.exe"));
    RunResult ran = run_program("app.exe");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, text("1\n"));
}

TEST_F(Windows, BytecodeFitsTheEngineOfTheBuild)
{
    write("main.lua", "print('packed on Windows')\n");
    pack("runtime-console", exe("app"), {"main.lua"});
    Bytes file = read(exe("app"));
    auto e = read_payload(file).entries.at(0);
    auto dump = inflate_stream(file.substr(e.chunk_offset, e.chunk_size));
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->substr(0, 3), "\x1BLJ");
    auto flags = static_cast<unsigned char>((*dump)[4]);
    // Stripped (0x02); 64-bit frames (0x08) only in a 64-bit engine: the
    // 32-bit packer writes 02, the 64-bit one 0A, each for its own runtime.
    bool i386 = pe_machine(read_file(target().program("runtime-console"))) == machine_i386;
    EXPECT_EQ(flags, i386 ? 0x02 : 0x0A);
    RunResult r = run_program(exe("app"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("packed on Windows\n"));
}
