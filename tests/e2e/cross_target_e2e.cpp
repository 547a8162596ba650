// Packing for every target from one machine: the packer compiles for the
// base it is given, as its PE or ELF header tells, and a packer that has no
// engine for a base refuses it before it writes anything.
#include "harness.hpp"

namespace {

constexpr int layout_32bit = 0x02;  // flags byte of a stripped dump
constexpr int layout_gc64 = 0x0A;
constexpr int refused = -1;

int le16(const Bytes& b, std::size_t at)
{
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

bool is_32bit_windows_program(const fs::path& program)
{
    Bytes file = read_file(program);
    return file.size() > 0x40 && file.compare(0, 2, "MZ") == 0 && le16(file, le32(file, 0x3C) + 4) == 0x14C;
}

// The flags byte of the main script's dump, or -1 when there is none.
int main_chunk_flags(const Bytes& program)
{
    ReadPayload payload = read_payload(program);
    if (payload.entries.empty())
        return -1;
    const ReadEntry& main = payload.entries[0];
    auto dump = inflate_stream(program.substr(main.chunk_offset, main.chunk_size));
    return dump && dump->size() > 4 ? static_cast<unsigned char>((*dump)[4]) : -1;
}

// The first bytes of a PE file for this machine, or of an ELF file.
Bytes pe_head(int machine)
{
    Bytes head(512, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    put_le32(head, 0x3C, 0x80);
    head.replace(0x80, 4, Bytes("PE\0\0", 4));
    head[0x84] = static_cast<char>(machine & 0xFF);
    head[0x85] = static_cast<char>(machine >> 8);
    return head;
}

Bytes elf64_head(int machine)
{
    Bytes head(64, '\0');
    head.replace(0, 6, "\x7f" "ELF\x02\x01");
    head[18] = static_cast<char>(machine);
    return head;
}

const char* const main_script =
    "local greet = require('lib.greet')\n"
    "print(greet.line(...))\n";
const char* const greet_module =
    "local M = {}\n"
    "local words = { first = 'one', second = 'two', third = 'three' }\n"
    "function M.line(...)\n"
    "  return select('#', ...) .. ':' .. table.concat({...}, ',') .. ':' .. words.second\n"
    "end\n"
    "return M\n";

class CrossTarget : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        write("main.lua", main_script);
        write("lib/greet.lua", greet_module);
    }

    // The packer under test makes only 32-bit dumps.
    bool packer_is_32bit() const { return windows() && is_32bit_windows_program(target().program("zemblor")); }

    // What a packer says of a base it has no engine for: the 32-bit
    // zemblor.exe of a 64-bit one, the arm64 zemblor of a 32-bit one.
    static std::string refusal(const std::string& base, bool by_arm64_packer = false)
    {
        if (by_arm64_packer)
            return "Base file " + base +
                   " is a 32-bit program: this zemblor compiles for 64-bit programs only; use the "
                   "zemblor for Linux x86-64 or Windows\r\n";
        return "Base file " + base +
               " is a 64-bit program: this zemblor compiles for 32-bit programs only; use the 64-bit "
               "zemblor\r\n";
    }

    // Packs main.lua and lib/greet.lua behind base into out with the packer
    // of dist (natively: the Linux packer; else through the launcher).
    RunResult pack_with(const fs::path& dist, bool native, const std::string& base, const std::string& out)
    {
        std::string packer = (dist / (native ? "zemblor" : target().exe("zemblor"))).string();
        RunOptions options;
        options.cwd = dir;
        return run({packer, "-q", "-b", base, "-o", out, "main.lua", "lib/greet.lua"}, options, native);
    }
};

const std::vector<std::string> arguments = {"a b", "c"};
const std::string expected_line = "2:a b,c:two\n";

}  // namespace

TEST_F(CrossTarget, TheBasesHeaderChoosesTheEngine)
{
    struct Case {
        const char* what;
        Bytes base;
        int flags;  // of the dumps for this base, or refused
    };
    const bool only_32bit = packer_is_32bit();
    const bool only_gc64 = target().aarch64;  // the arm64 packer: GC64 is all its engine has
    const Case cases[] = {
        {"PE for i386", pe_head(0x14C), only_gc64 ? refused : layout_32bit},
        {"PE for x86-64", pe_head(0x8664), only_32bit ? refused : layout_gc64},
        {"ELF for x86-64", elf64_head(62), only_32bit ? refused : layout_gc64},
        {"ELF for arm64", elf64_head(183), only_32bit ? refused : layout_gc64},
        {"any other file: the packer's own engine", "not a program", only_32bit ? layout_32bit : layout_gc64},
    };
    for (const auto& c : cases) {
        write("base.bin", c.base);
        RunResult r = zemblor({"-q", "-b", "base.bin", "-o", exe("app"), "main.lua", "lib/greet.lua"});
        if (c.flags == refused) {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_EQ(r.err, text(refusal("base.bin", only_gc64))) << c.what;
            EXPECT_FALSE(exists(exe("app"))) << c.what << ": nothing may be written";
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        Bytes program = read(exe("app"));
        EXPECT_EQ(program.substr(0, c.base.size()), c.base) << c.what;
        EXPECT_EQ(main_chunk_flags(program), c.flags) << c.what;
        ASSERT_EQ(read_payload(program).entries.size(), 2u);
        fs::remove(dir / exe("app"));
    }
}

// Host x target: every packer this suite can reach, behind every stub it
// can reach. A program of this suite's target runs through the launcher, a
// Linux program natively; a program for a target this suite does not run
// (the other Windows architecture, Linux on arm64 under Wine) must equal
// the Linux packer's, with the dump layout of that target.
TEST_F(CrossTarget, ProgramsForEveryTargetRun)
{
    enum class Check { run_here, run_native, same_as_linux_packer, refused };
    struct Case {
        std::string what;
        fs::path packer_dist;
        bool packer_native;
        fs::path stub;
        Check check;
        int flags = layout_gc64;  // same_as_linux_packer: the main dump's layout
    };
    const Target& t = target();
    const fs::path linux_dist = t.linux_dist;
    std::vector<Case> cases;
    if (t.aarch64) {
        // The arm64 build: its packer runs through qemu (binfmt_misc), as
        // its programs do.
        for (const char* stub : {"runtime-console", "runtime-windowed"}) {
            cases.push_back({std::string("arm64 zemblor, arm64 ") + stub, t.dist, false, t.dist / stub,
                             Check::run_here});
            cases.push_back({std::string("Linux zemblor, arm64 ") + stub, linux_dist, true, t.dist / stub,
                             Check::run_here});
        }
        cases.push_back({"arm64 zemblor, the Linux x86-64 stub", t.dist, false, linux_dist / "runtime-console",
                         Check::run_native});
        if (!t.windows_x86_64_dist.empty())
            cases.push_back({"arm64 zemblor, the x86-64 Windows stub", t.dist, false,
                             t.windows_x86_64_dist / "runtime-console.exe", Check::same_as_linux_packer});
        if (!t.windows_i686_dist.empty())
            cases.push_back({"arm64 zemblor, the i686 Windows stub", t.dist, false,
                             t.windows_i686_dist / "runtime-console.exe", Check::refused});
    } else if (!windows()) {
        cases.push_back({"Linux zemblor, Linux stub", linux_dist, true, linux_dist / "runtime-console",
                         Check::run_native});
    } else {
        const bool only_32bit = packer_is_32bit();
        const fs::path other = only_32bit ? t.windows_x86_64_dist : t.windows_i686_dist;
        for (const char* stub : {"runtime-console.exe", "runtime-windowed.exe"})
            cases.push_back({std::string("Linux zemblor, this Windows build's ") + stub, linux_dist, true,
                             t.dist / stub, Check::run_here});
        cases.push_back({"zemblor.exe, the Linux stub", t.dist, false, linux_dist / "runtime-console",
                         only_32bit ? Check::refused : Check::run_native});
        if (!other.empty())
            cases.push_back({"zemblor.exe, the other Windows architecture's stub", t.dist, false,
                             other / "runtime-console.exe",
                             only_32bit ? Check::refused : Check::same_as_linux_packer, layout_32bit});
        if (!t.linux_aarch64_dist.empty())
            cases.push_back({"zemblor.exe, the arm64 Linux stub", t.dist, false,
                             t.linux_aarch64_dist / "runtime-console",
                             only_32bit ? Check::refused : Check::same_as_linux_packer, layout_gc64});
    }
    ASSERT_FALSE(cases.empty());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fs::exists(c.stub)) << c.stub;
        std::string base = "stub" + std::to_string(n) + ".base";
        std::string out = "app" + std::to_string(n++) + (c.stub.extension() == ".exe" ? ".exe" : "");
        fs::copy_file(c.stub, dir / base);
        RunResult packed = pack_with(c.packer_dist, c.packer_native, base, out);
        if (c.check == Check::refused) {
            EXPECT_EQ(packed.status, 1);
            EXPECT_EQ(packed.out, "");
            EXPECT_EQ(packed.err, text(refusal(base, t.aarch64)));
            EXPECT_FALSE(exists(out));
            continue;
        }
        ASSERT_EQ(packed.status, 0) << packed.err;
        RunResult r;
        RunOptions options;
        options.cwd = dir;
        switch (c.check) {
        case Check::run_here:
            r = run_program(out, arguments);
            EXPECT_EQ(r.out, text(expected_line));
            break;
        case Check::run_native: {
            // A packer under Wine makes no file executable on Linux.
            fs::permissions(dir / out, fs::perms::owner_exec, fs::perm_options::add);
            std::vector<std::string> argv = {"./" + out};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            r = run(argv, options, true);
            EXPECT_EQ(r.out, expected_line);
            break;
        }
        case Check::same_as_linux_packer: {
            RunResult linux_packed = pack_with(linux_dist, true, base, "linux-" + out);
            ASSERT_EQ(linux_packed.status, 0) << linux_packed.err;
            EXPECT_TRUE(read(out) == read("linux-" + out));
            EXPECT_EQ(main_chunk_flags(read(out)), c.flags);
            r.status = 0;
            break;
        }
        case Check::refused:
            break;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// The arm64 engine's own dumps (its luajit -b, run through qemu) equal the
// dumps the Linux x86-64 packer writes behind an arm64 stub: the frame layout
// (flags byte 0A when stripped) and every other byte. The scripts have no
// table constructor with string keys, whose key order depends on the string
// IDs of the compiling state, which the engine's luajit seeds at random.
TEST_F(CrossTarget, TheArm64EngineDumpsAsTheLinuxPackerDoesForIt)
{
    const Target& t = target();
    if (!t.aarch64)
        GTEST_SKIP() << "needs the arm64 engine: run by scripts/suites/aarch64.sh";
    const std::vector<std::pair<std::string, Bytes>> scripts = {
        {"main.lua",
         "local t = {}\n"
         "for i = 1, 300 do t[#t + 1] = i * 0.5 + 2 ^ 40 end\n"
         "local function sum(...) local s = 0 for _, v in ipairs({...}) do s = s + v end return s end\n"
         "print(sum(unpack(t, 1, 10)), #t, 'text', 1e300, -0.0)\n"},
        {"lib/nested.lua",
         "local M = {}\n"
         "local list = { 1, 'two', { 3, { 4 } }, true, nil, false }\n"
         "function M.make(n) return function(x) M.last = x return x + n end end\n"
         "M.list = list\n"
         "M.big = 9007199254740993\n"
         "return M\n"},
    };
    std::vector<std::string> args = {"-q", "-b", "arm64.base", "-o", "app"};
    for (const auto& [name, source] : scripts) {
        write(name, source);
        args.push_back(name);
    }
    fs::copy_file(t.dist / "runtime-console", dir / "arm64.base");
    for (bool strip : {true, false}) {
        SCOPED_TRACE(strip ? "stripped" : "with -g");
        std::vector<std::string> argv = {(t.linux_dist / "zemblor").string()};
        if (!strip)
            argv.push_back("-g");
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir;
        RunResult packed = run(argv, options, true);
        ASSERT_EQ(packed.status, 0) << packed.err;
        const Bytes program = read("app");
        const ReadPayload payload = read_payload(program);
        ASSERT_EQ(payload.entries.size(), scripts.size());
        for (std::size_t i = 0; i < scripts.size(); i++) {
            const ReadEntry& e = payload.entries[i];
            auto dump = inflate_stream(program.substr(e.chunk_offset, e.chunk_size));
            ASSERT_TRUE(dump) << scripts[i].first;
            const Bytes own = engine_dump(scripts[i].first, strip);
            ASSERT_GT(own.size(), 4u) << scripts[i].first;
            EXPECT_EQ(static_cast<unsigned char>(own[4]), strip ? layout_gc64 : layout_gc64 & ~0x02)
                << scripts[i].first;
            EXPECT_TRUE(*dump == own) << scripts[i].first;
        }
        fs::remove(dir / "app");
    }
}
