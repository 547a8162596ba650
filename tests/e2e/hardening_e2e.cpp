// Damaged surroundings and limits: faults injected around a run, memory
// over many loads, the largest inputs the format can describe.
#include "harness.hpp"

#include <unistd.h>

namespace {

// Fixture for the hardening tests; it adds only make() to E2E's per-test folder and helpers.
class Hardening : public E2E {
protected:
    // Writes each script into the test's folder under its given path and packs them in that order
    // behind the console stub, with main.lua first in each use here. It returns the program's
    // name, app or app.exe, which run_program expects.
    std::string make(const std::vector<std::pair<std::string, Bytes>>& scripts)
    {
        std::vector<std::string> paths;
        for (const auto& [p, source] : scripts) {
            write(p, source);
            paths.push_back(p);
        }
        pack("runtime-console", exe("app"), paths);
        return exe("app");
    }
};

// Decimal digits from a xorshift generator: about 3.3 bits a byte once deflated.
Bytes digits(std::size_t count)
{
    Bytes out;
    out.reserve(count);
    // A fixed start value makes every run yield the same digits, so the chunk size that
    // LargestChunkThatFits checks does not vary between runs.
    std::uint64_t x = 88172645463325252ull;
    while (out.size() < count) {
        // One xorshift step, three shift-and-xor mixes of the 64-bit state, which runs once for
        // each digit.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Only '0' to '9' come out, so the text can never contain the "]]" that would close the
        // long string it is put in.
        out += char('0' + x % 10);
    }
    return out;
}

}  // namespace

// A base (-b) that names a folder must stop zemblor with status 1 and its message, and leave no
// app file behind.
TEST_F(Hardening, BaseThatIsAFolder)
{
    fs::create_directory(path("folder"));
    write("main.lua", "print(1)\n");
    RunResult r = zemblor({"-q", "-b", "folder", "-o", "app", "main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("Couldn't read base file folder\r\n"));
    EXPECT_FALSE(exists("app"));
}

// The output path lies in a folder that cannot be written, so zemblor must fail and leave the file
// already there byte for byte as it was.
TEST_F(Hardening, OutputInAReadOnlyFolder)
{
    SKIP_ON_WINDOWS("folder permissions are a Linux matter");
    write("main.lua", "print(1)\n");
    write("locked/app", "the good executable");
    // Root ignores permission bits: an immutable folder stops root as well.
    fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    bool immutable = geteuid() == 0;
    if (immutable) {
        ASSERT_EQ(run({"chattr", "+i", path("locked").string()}, {}, true).status, 0);
    }
    RunResult r = zemblor({"-q", "-o", "locked/app", "main.lua"});
    // The flag is taken off before any expectation is checked, so TearDown can still open up and
    // remove the folder when the test fails.
    if (immutable)
        run({"chattr", "-i", path("locked").string()}, {}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't open output file locked/app\r\n");
    EXPECT_EQ(read("locked/app"), "the good executable");
}

// Each case lets main.lua first take away the running program's own file and then require mod. Mod
// is read from that file, so the require fails inside pcall while the process itself still ends
// with status 0.
TEST_F(Hardening, ExecutableRemovedOrReplacedWhileItRuns)
{
    SKIP_ON_WINDOWS("Windows keeps a running program's file from being removed or replaced");
    struct Case {
        const char* what;
        const char* action;
    };
    const Case cases[] = {
        {"removed", "assert(os.remove(arg[0]))"},
        {"replaced by a shorter file",
         "local f = io.open('short', 'wb') f:write('short') f:close() assert(os.rename('short', arg[0]))"},
    };
    // Each case packs a fresh app, because the case before it removed or replaced the file.
    for (const auto& c : cases) {
        std::string app = make({{"main.lua", std::string(c.action) + "\nprint(pcall(require, 'mod'))\n"},
                                {"mod.lua", "return 'mod'\n"}});
        RunResult r = run_program(app);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "false\tUnable to read into the executable file\n") << c.what;
    }
}

TEST_F(Hardening, ManyLoadsKeepMemoryFlat)
{
    SKIP_ON_WINDOWS("reads the resident size from /proc");
    // Resident size in KiB after 1,000 and after 10,000 loads of one module.
    // Under qemu (arm64) the resident size is the emulator's, which grows
    // with the code it translates: there the program's own memory is
    // measured, the C heap's bytes in use and the engine's.
    const Bytes rss = target().aarch64 ?
        "local ffi = require('ffi')\n"
        "ffi.cdef('struct mallinfo2 { size_t arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, "
        "uordblks, fordblks, keepcost; }; struct mallinfo2 mallinfo2(void);')\n"
        "local function rss()\n"
        "  local m = ffi.C.mallinfo2()\n"
        "  return tonumber(m.uordblks + m.hblkhd) / 1024 + collectgarbage('count')\n"
        "end\n" :
        "local function rss()\n"
        "  local f = io.open('/proc/self/statm') local _, r = f:read('*n', '*n') f:close()\n"
        "  return r * 4\n"
        "end\n";
    // main.lua clears package.loaded.mod before each require so the searcher loads mod from the
    // program again, 10,000 times. A full collection every 100 loads keeps uncollected garbage out
    // of the figures, and rss() is sampled at loads 1,000 and 10,000, so the printed difference
    // covers 9,000 loads. On Linux rss() takes statm's second field, resident pages, counted as 4
    // KiB each.
    std::string app = make({{"main.lua",
                             rss +
                             "local at = {}\n"
                             "for i = 1, 10000 do\n"
                             "  package.loaded.mod = nil\n"
                             "  assert(require('mod') == 'mod')\n"
                             "  if i % 100 == 0 then collectgarbage() end\n"
                             "  if i == 1000 or i == 10000 then at[#at + 1] = rss() end\n"
                             "end\n"
                             "print(at[2] - at[1])\n"},
                            {"mod.lua", "local t = {} for i = 1, 100 do t[i] = i end return 'mod'\n"}});
    // A sanitizer build's quarantine would hold on to every freed block.
    RunOptions options;
    options.env["ASAN_OPTIONS"] = "quarantine_size_mb=0:detect_leaks=1";
    RunResult r = run_program(app, {}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // On arm64 the figure can be fractional; stol keeps only its integer part, and a shrink gives
    // a negative number, which passes.
    long growth = std::stol(r.out);
    EXPECT_LT(growth, 1024) << "KiB gained over 9,000 loads";
}

// A directory entry holds a chunk's size in 22 bits (read_payload masks with 0x3FFFFF), so
// 4,194,304 is the first size it cannot hold. The test packs a chunk just below that and checks
// that it still loads.
TEST_F(Hardening, LargestChunkThatFits)
{
    // About 8.8 million digits deflate to just under 4 MiB.
    Bytes text_digits = digits(8'800'000);
    // big.lua returns only the length of its long string, so the output stays one number (8800000)
    // instead of the digits themselves.
    write("big.lua", "return #[[" + text_digits + "]]\n");
    write("main.lua", "print(require('big'))\n");
    copy_stub("runtime-console", "stub.base");
    RunResult r = zemblor({"-q", "-b", "stub.base", "-o", exe("app"), "main.lua", "big.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    // entries[1] is taken as big.lua, the second name given to zemblor after main.lua.
    auto entries = read_payload(read(exe("app"))).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_GT(entries[1].chunk_size, 4'000'000u);
    EXPECT_LT(entries[1].chunk_size, 4'194'304u);
    r = run_program(exe("app"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text(std::to_string(text_digits.size()) + "\n"));
}

// Packs 10,001 scripts through a list file (-f): main.lua, then m/m1.lua to m/m10000.lua, each
// returning its own number.
TEST_F(Hardening, TenThousandScriptsInOneList)
{
    Bytes list = "main.lua\n";
    for (int i = 1; i <= 10000; i++) {
        std::string name = "m/m" + std::to_string(i) + ".lua";
        write(name, "return " + std::to_string(i) + "\n");
        list += name + "\n";
    }
    // The loop requires m.m1, m.m1000, m.m1999, and so on up to m.m9991, eleven modules in all.
    // Their sum is 11 + 999 × (0 + 1 + … + 10) = 11 + 54,945 = 54,956, and it is printed beside
    // m.m10000's value.
    write("main.lua", "local n = 0 for i = 1, 10000, 999 do n = n + require('m.m' .. i) end\n"
                      "print(n, require('m.m10000'))\n");
    write("list.txt", list);
    copy_stub("runtime-console", "stub.base");
    RunResult r = zemblor({"-q", "-b", "stub.base", "-o", exe("app"), "-f", "list.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ReadPayload p = read_payload(read(exe("app")));
    EXPECT_EQ(p.entry_count, 10001u);
    r = run_program(exe("app"));
    EXPECT_EQ(r.status, 0) << r.err;
    // The same eleven numbers, summed on the host side to build the expected line.
    long sum = 0;
    for (int i = 1; i <= 10000; i += 999)
        sum += i;
    EXPECT_EQ(r.out, text(std::to_string(sum) + "\t10000\n"));
}

// Takes the module table and the loader function out of the searcher's first two upvalues and
// calls the loader with a 5000-character name, then with a table as the name, then with 0 in place
// of a module's data. The long name still loads, the table is refused as an argument error, and
// the 0 fails as data that cannot be decompressed.
TEST_F(Hardening, LoadembedCalledDirectly)
{
    // Through the searcher's upvalues: a name far longer than any directory
    // holds, and an argument of the wrong type.
    std::string app = make({{"main.lua",
                             "local searcher = package.loaders[2]\n"
                             "local _, modules = debug.getupvalue(searcher, 1)\n"
                             "local _, load = debug.getupvalue(searcher, 2)\n"
                             "local f = load(string.rep('n', 5000), modules.mod)\n"
                             "print(type(f), f())\n"
                             "print(pcall(load, {}, modules.mod))\n"
                             "print(pcall(load, 'mod', 0))\n"},
                            {"mod.lua", "return 'mod'\n"}});
    RunResult r = run_program(app);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("function\tmod\n"
                          "false\tbad argument #1 to '?' (string expected, got table)\n"
                          "false\tError during data decompression\n"));
}
