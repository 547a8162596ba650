/*
 * Tests that a packed module directory reads back correctly and that inconsistent directories are
 * refused. directory_of builds the bytes with the packer's ModuleDirectory, index_modules parses
 * them into a ModuleIndex, and find_module looks names up in that index. Every chunk size is
 * written as its offset + 1, so found can check that a record's size and offset came from one
 * entry.
 */
#include "packer/output/module_directory.hpp"
#include "runtime/module_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;  // may hold bytes after a NUL
    std::uint32_t chunk_offset;
};

// A directory as the packer writes it; chunk sizes are the offsets + 1.
std::vector<std::uint8_t> directory_of(const std::vector<Entry>& entries)
{
    ModuleDirectory directory;
    EXPECT_TRUE(directory.allocate());
    for (const auto& e : entries) {
        payload::DirectoryEntry entry;
        entry.chunk_offset = e.chunk_offset;
        entry.set_chunk_size(e.chunk_offset + 1);
        // name_length counts the name plus one byte, e.g. 5 for "main".
        entry.set_name_length(static_cast<std::uint32_t>(e.name.size() + 1));
        EXPECT_TRUE(directory.append(entry, e.name));
    }
    // The bytes are copied into the returned vector, which outlives the local directory.
    auto bytes = directory.bytes();
    return {bytes.begin(), bytes.end()};
}

// The chunk offset found for a name, or -1.
long long found(const ModuleIndex& index, std::string_view name)
{
    const payload::ModuleRecord* record = find_module(index, name);
    if (record == nullptr)
        return -1;
    // Checked on every lookup, so a hit also proves the record's size belongs to the same entry as
    // its offset.
    EXPECT_EQ(record->chunk_size, record->chunk_offset + 1) << name;
    return record->chunk_offset;
}

}  // namespace

TEST(ModuleIndex, FindsEveryNameAndTheLaterOfTwo)
{
    // Duplicates and a name with a NUL inside. The later "main" (70) and "lib.util" (40) win.
    // "cut\0rest" is found as "cut", so a name ends at its first NUL and the full 8-byte name
    // misses.
    auto directory = directory_of({{"main", 10},
                                   {"lib.util", 20},
                                   {"", 30},
                                   {"lib.util", 40},
                                   {std::string("cut\0rest", 8), 50},
                                   {"lib", 60},
                                   {"main", 70}});
    ModuleIndex index;
    ASSERT_EQ(index_modules(directory, 7, index), IndexStatus::ok);
    // Lookups pick the later duplicate, yet record(0) is still the first entry, so records keep
    // directory order.
    EXPECT_EQ(index.record(0)->name, "main") << "the main script is the first entry";
    EXPECT_EQ(index.record(0)->chunk_offset, 10u);
    const std::pair<std::string, long long> lookups[] = {
        {"main", 70}, {"lib.util", 40}, {"", 30}, {"cut", 50}, {"lib", 60},
        {std::string("cut\0rest", 8), -1}, {"lib.", -1}, {"li", -1}, {"Main", -1}, {"absent", -1},
    };
    // Prefixes of a name ("lib.", "li") and another case ("Main") never match.
    for (const auto& [name, offset] : lookups)
        EXPECT_EQ(found(index, name), offset) << name;
}

TEST(ModuleIndex, ManyNamesAreAllFound)
{
    std::vector<Entry> entries;
    // The offsets are i * 2, so every name has its own chunk. many.m20000 is one past the last
    // index, 19999.
    for (std::uint32_t i = 0; i < 20000; i++)
        entries.push_back({"many.m" + std::to_string(i), i * 2});
    auto directory = directory_of(entries);
    ModuleIndex index;
    ASSERT_EQ(index_modules(directory, 20000, index), IndexStatus::ok);
    for (std::uint32_t i = 0; i < 20000; i++)
        ASSERT_EQ(found(index, "many.m" + std::to_string(i)), i * 2) << i;
    EXPECT_EQ(found(index, "many.m20000"), -1);
}

TEST(ModuleIndex, ADirectoryThatContradictsItselfIsRefused)
{
    auto directory = directory_of({{"main", 10}, {"lib", 20}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t entry_count;
    };
    // cut drops the directory's final byte, which belongs to the last name, "lib".
    std::vector<std::uint8_t> cut(directory.begin(), directory.end() - 1);
    auto long_name = directory;
    long_name[7] = 0x3F;  // name_length of "main" far beyond the directory
    const Case cases[] = {
        {"more entries than the bytes hold", directory, 3},
        {"a count far beyond any directory", directory, 0xFFFFFFFF},
        {"the last name cut short", cut, 2},
        {"a name_length step out of the directory", long_name, 2},
        {"no byte at all", {}, 1},
    };
    for (const auto& c : cases) {
        ModuleIndex index;
        EXPECT_EQ(index_modules(c.bytes, c.entry_count, index), IndexStatus::corrupted) << c.what;
    }
    ModuleIndex index;
    // With a count of 1, only "main" is read, so "lib" is absent.
    ASSERT_EQ(index_modules(directory, 1, index), IndexStatus::ok) << "bytes behind the last entry are ignored";
    EXPECT_EQ(found(index, "main"), 10);
    EXPECT_EQ(found(index, "lib"), -1);
}
