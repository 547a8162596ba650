// The same inputs packed again give the same bytes: whenever, from wherever,
// by a script list or by the command line, with address randomisation or
// without it.
#include "harness.hpp"

namespace {

constexpr int module_count = 40;

std::string module_name(int i)
{
    return "mods/m" + std::to_string(100 + i);
}

// A module whose table constructors have string keys (dumped as template
// tables, in the order of their keys' string IDs), some keys shared by
// every module and some its own, and enough code to keep the collector busy.
Bytes module_source(int i)
{
    std::string s = "local M = {}\nM.config = {";
    for (int k = 0; k < 24; k++)
        s += " key" + std::to_string(k) + " = " + std::to_string(k) + ",";
    for (int k = 0; k < 12; k++)
        s += " own" + std::to_string(i) + "_" + std::to_string(k) + " = 1,";
    s += " }\nM.names = { first = 'a', second = 'b', m" + std::to_string(i) + " = 'c' }\n";
    for (int f = 0; f < 20; f++) {
        std::string n = std::to_string(f);
        s += "function M.f" + n + "(t)\n  local r = { x = t, y = '" + n + "', z" + n +
             " = { deep = true } }\n  for k, v in pairs(r) do r[k .. '_" + n +
             "'] = v end\n  return r\nend\n";
    }
    s += "function M.sum()\n  local s = 0\n  for _, v in pairs(M.config) do s = s + v end\n"
         "  return s\nend\nreturn M\n";
    return s;
}

class Reproducible : public E2E {
protected:
    std::vector<std::string> scripts;

    void SetUp() override
    {
        E2E::SetUp();
        std::string main = "local total = 0\nfor i = 0, " + std::to_string(module_count - 1) +
                           " do\n  total = total + require('mods.m' .. (100 + i)).sum()\nend\n"
                           "print(total)\n";
        write("src/main.lua", main);
        scripts.push_back("main.lua");
        for (int i = 0; i < module_count; i++) {
            write("src/" + module_name(i) + ".lua", module_source(i));
            scripts.push_back(module_name(i) + ".lua");
        }
        copy_stub("runtime-console", "src/stub.base");
    }

    // Packs the scripts of FOLDER, with these options, into FOLDER/OUT; the
    // packer runs through PREFIX (a command such as setarch) when given.
    Bytes pack_in(const std::string& folder, const std::string& out,
                  const std::vector<std::string>& options, const std::vector<std::string>& prefix = {},
                  const std::map<std::string, std::string>& env = {})
    {
        return pack_with(target().program("zemblor"), !prefix.empty(), folder, out, options, prefix, env);
    }

    // The same with another packer: natively (the Linux zemblor), or
    // through the target's launcher.
    Bytes pack_with(const fs::path& packer, bool native, const std::string& folder, const std::string& out,
                    const std::vector<std::string>& options, const std::vector<std::string>& prefix = {},
                    const std::map<std::string, std::string>& env = {})
    {
        std::vector<std::string> argv = prefix;
        argv.push_back(packer.string());
        for (const auto& a : {"-q", "-b", "stub.base", "-o"})
            argv.push_back(a);
        argv.push_back(out);
        argv.insert(argv.end(), options.begin(), options.end());
        RunOptions run_options;
        run_options.cwd = dir / folder;
        run_options.env = env;
        RunResult r = run(argv, run_options, native);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return read(folder + "/" + out);
    }

    std::vector<std::string> with_scripts(std::vector<std::string> options) const
    {
        options.insert(options.end(), scripts.begin(), scripts.end());
        return options;
    }

    // The packed program loads every module and sums their tables.
    void expect_runs(const std::string& app)
    {
        RunResult r = run_program(app);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text(std::to_string(module_count * (276 + 12)) + "\n"));
    }
};

}  // namespace

TEST_F(Reproducible, PackedTwiceGivesTheSameBytes)
{
    for (bool debug : {false, true}) {
        std::vector<std::string> options = debug ? std::vector<std::string>{"-g"} : std::vector<std::string>{};
        Bytes first = pack_in("src", exe("first"), with_scripts(options));
        Bytes second = pack_in("src", exe("second"), with_scripts(options));
        EXPECT_TRUE(first == second) << (debug ? "with -g" : "stripped");
        expect_runs("src/" + exe("first"));
    }
}

TEST_F(Reproducible, AListFileGivesTheSameBytesAsTheCommandLine)
{
    std::string list;
    for (const auto& s : scripts)
        list += s + "\n";
    write("src/scripts.txt", list);
    Bytes listed = pack_in("src", exe("listed"), {"-g", "-f", "scripts.txt"});
    Bytes given = pack_in("src", exe("given"), with_scripts({"-g"}));
    EXPECT_TRUE(listed == given);
}

TEST_F(Reproducible, AnotherFolderUserLocaleAndTimeGiveTheSameBytes)
{
    // With -g every chunk carries its path as given: relative paths keep
    // the folder out of the output.
    fs::create_directories(dir / "elsewhere");
    fs::copy(dir / "src", dir / "elsewhere/deeper", fs::copy_options::recursive);
    Bytes here = pack_in("src", exe("app"), with_scripts({"-g"}));
    const std::map<std::string, std::string> elsewhere = {
        {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}, {"TZ", "Asia/Tokyo"},
        {"USER", "someone-else"}, {"USERNAME", "someone-else"}};
    Bytes there = pack_in("elsewhere/deeper", exe("app"), with_scripts({"-g"}), {}, elsewhere);
    EXPECT_TRUE(here == there);
}

TEST_F(Reproducible, AddressRandomisationOffGivesTheSameBytes)
{
    SKIP_ON_WINDOWS("setarch is a Linux command");
    for (bool debug : {false, true}) {
        std::vector<std::string> options = debug ? std::vector<std::string>{"-g"} : std::vector<std::string>{};
        Bytes randomised = pack_in("src", "randomised", with_scripts(options));
        Bytes fixed = pack_in("src", "fixed", with_scripts(options), {"setarch", "-R"});
        EXPECT_TRUE(randomised == fixed) << (debug ? "with -g" : "stripped");
    }
}

TEST_F(Reproducible, EveryHostGivesTheSameBytes)
{
    // Linux zemblor and this build's zemblor (zemblor.exe, or the arm64
    // zemblor under qemu), the same scripts behind the same base: every base
    // this zemblor packs for.
    const Target& t = target();
    if (!windows() && !t.aarch64)
        GTEST_SKIP() << "compares another host's packer with the Linux one";
    Bytes packer = read_file(t.program("zemblor"));
    const bool only_32bit = windows() && le32(packer, 0x3C) + 5 < packer.size() &&
                            static_cast<unsigned char>(packer[le32(packer, 0x3C) + 4]) == 0x4C &&
                            static_cast<unsigned char>(packer[le32(packer, 0x3C) + 5]) == 0x01;
    std::vector<std::pair<std::string, fs::path>> bases = {{"this build's stub", t.program("runtime-console")}};
    if (!only_32bit) {
        bases.push_back({"the Linux stub", t.linux_dist / "runtime-console"});
        if (!t.windows_i686_dist.empty() && !t.aarch64)
            bases.push_back({"the i686 stub", t.windows_i686_dist / "runtime-console.exe"});
        if (!t.windows_x86_64_dist.empty() && t.aarch64)
            bases.push_back({"the x86-64 Windows stub", t.windows_x86_64_dist / "runtime-console.exe"});
        if (!t.linux_aarch64_dist.empty() && windows())
            bases.push_back({"the arm64 Linux stub", t.linux_aarch64_dist / "runtime-console"});
    }
    const fs::path linux_packer = t.linux_dist / "zemblor";
    for (const auto& [what, stub] : bases) {
        fs::copy_file(stub, dir / "src/stub.base", fs::copy_options::overwrite_existing);
        for (bool debug : {false, true}) {
            std::vector<std::string> options = debug ? std::vector<std::string>{"-g"} : std::vector<std::string>{};
            Bytes here_made = pack_in("src", "here-made", with_scripts(options));
            Bytes linux_made = pack_with(linux_packer, true, "src", "linux-made", with_scripts(options));
            EXPECT_EQ(here_made.size(), linux_made.size()) << what << (debug ? ", with -g" : "");
            EXPECT_TRUE(here_made == linux_made) << what << (debug ? ", with -g" : "");
        }
    }
}
