// The sizes README.md gives for the stubs and a packed "hello" are those of
// the built files: its table of sizes (the lines after "<!-- sizes -->")
// has a row for each target, and the row of the target under test is
// compared with the stubs of its build and a hello packed behind each.
#include "harness.hpp"

#include <sstream>

namespace {

// The target's name in the table: that of --target.
std::string target_name(const Target& t)
{
    if (t.aarch64)
        return "linux-aarch64";
    if (!t.windows)
        return "linux-x86_64";
    Bytes stub = read_file(t.program("runtime-console"));
    std::uint32_t pe_at = le32(stub, 0x3C);
    bool i686 = static_cast<unsigned char>(stub.at(pe_at + 4)) == 0x4C &&
                static_cast<unsigned char>(stub.at(pe_at + 5)) == 0x01;
    return i686 ? "windows-i686" : "windows-x86_64";
}

// "658,752" as a number.
std::uint64_t figure(std::string text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

// The cells of the table's row for a target, without the target's own:
// runtime-console, runtime-windowed, the packed hello. Empty when the
// README has no such row.
std::vector<std::uint64_t> readme_row(const std::string& name)
{
    std::istringstream readme(read_file(ZEMBLOR_README));
    std::string line;
    while (std::getline(readme, line) && line != "<!-- sizes -->") {
    }
    while (std::getline(readme, line) && line.starts_with("|")) {
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        std::string cell;
        while (std::getline(row, cell, '|'))
            cells.push_back(cell);
        if (cells.size() == 4 && cells[0].find("`" + name + "`") != std::string::npos)
            return {figure(cells[1]), figure(cells[2]), figure(cells[3])};
    }
    return {};
}

class Sizes : public E2E {};

TEST_F(Sizes, AsTheReadmeGivesThem)
{
    if (!windows() && !target().aarch64 && !ZEMBLOR_STUBS_CARRY_ENGINE)
        GTEST_SKIP() << "this build's stubs load the shared engine: not the stubs the README measures";
    const std::string name = target_name(target());
    std::vector<std::uint64_t> row = readme_row(name);
    ASSERT_EQ(row.size(), 3u) << "README.md's table of sizes has no row for " << name;
    EXPECT_EQ(fs::file_size(target().program("runtime-console")), row[0]) << name << ": runtime-console";
    EXPECT_EQ(fs::file_size(target().program("runtime-windowed")), row[1]) << name << ": runtime-windowed";
    write("hello.lua", "print(\"hello\")\n");
    pack("runtime-console", exe("hello"), {"hello.lua"});
    EXPECT_EQ(fs::file_size(path(exe("hello"))), row[2]) << name << ": the packed hello";
    RunResult r = run_program(exe("hello"));
    EXPECT_EQ(r.out, text("hello\n")) << "the hello measured runs";
}

}  // namespace
