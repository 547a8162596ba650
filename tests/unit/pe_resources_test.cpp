// The resource tree, the new section that carries it, .ico reading, the
// version resource and the manifest's execution level.
#include "packer/shared/program_manifest.hpp"
#include "packer/shared/version_info.hpp"
#include "executables/ico_file.hpp"
#include "executables/pe_resources.hpp"
#include "executables/pe_sections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits of v little-endian into b[at] and b[at + 1]; higher bits of v are
// dropped, and both bytes must already exist in b.
void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

// Writes v little-endian: byte i takes bits 8*i to 8*i+7, so 0x12345678 becomes 78 56 34 12.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = std::uint8_t(v >> 8 * i);
}

std::uint32_t get32(const Bytes& b, std::size_t at)
{
    // The top byte is widened to 32 bits before its shift of 24, so a byte of 0x80 or more is
    // never shifted into the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Offset of the PE signature, stored at 0x3C by small_image; the bytes before it stay zero.
constexpr std::size_t pe_at = 0x80;
// The optional header follows the 4-byte signature and the 20-byte file header.
constexpr std::size_t optional_at = pe_at + 24;
// Address of the resource section that small_image builds; trees are written for this address so
// that their data entries point into that section.
constexpr std::uint32_t rsrc_rva = 0x2000;

// A PE32 (or PE32+) image: headers of 0x400 bytes, a .text section at
// 0x1000 and, when tree is not empty, a resource section at 0x2000 whose
// raw data is tree, named by data directory 2. sections_free is how many
// more section headers fit in the headers.
Bytes small_image(bool plus, const Bytes& tree, std::size_t sections_free = 4)
{
    // The headers fill 0x400 zeroed bytes, which is where .text's raw data begins.
    Bytes f(0x400, 0);
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3C, pe_at);
    f[pe_at] = 'P';
    f[pe_at + 1] = 'E';
    // Machine field, then the optional header's magic below; both must agree with plus.
    put16(f, pe_at + 4, plus ? 0x8664 : 0x14C);
    // Both sizes hold 16 data directories; the PE32+ optional header is 16 bytes longer.
    std::size_t optional_size = plus ? 240 : 224;
    put16(f, pe_at + 20, static_cast<std::uint32_t>(optional_size));
    put16(f, optional_at, plus ? 0x20B : 0x10B);
    put32(f, optional_at + 8, 0x200);  // SizeOfInitializedData
    // SectionAlignment 0x1000 and FileAlignment 0x200, the values the section addresses and raw
    // offsets below are built on.
    put32(f, optional_at + 32, 0x1000);
    put32(f, optional_at + 36, 0x200);
    put32(f, optional_at + 64, 0x1234);  // CheckSum
    // NumberOfRvaAndSizes; the data directories start 4 bytes after it, 8 bytes each, so directory
    // 2 is at count_at + 4 + 16.
    std::size_t count_at = optional_at + (plus ? 108 : 92);
    put32(f, count_at, 16);
    std::size_t table = optional_at + optional_size;
    // The section count follows tree: one section without a resource tree, two with one.
    std::uint16_t sections = tree.empty() ? 1 : 2;
    put16(f, pe_at + 6, sections);
    // SizeOfHeaders: the table, then room for sections_free more headers.
    put32(f, optional_at + 60, static_cast<std::uint32_t>(table + 40 * (sections + sections_free)));
    // .text: virtual size 0x10 at RVA 0x1000, raw size 0x200 at file offset 0x400.
    std::memcpy(&f[table], ".text", 5);
    put32(f, table + 8, 0x10);
    put32(f, table + 12, 0x1000);
    put32(f, table + 16, 0x200);
    put32(f, table + 20, 0x400);
    // The file grows to 0x600, and .text's raw data is filled with 0xC3 bytes.
    f.resize(0x600, 0xC3);
    // Without a resource section the image ends one 0x1000 page after .text's start.
    std::uint32_t image_size = 0x2000;
    if (!tree.empty()) {
        // The .rsrc header follows .text's 40-byte header directly.
        std::size_t h = table + 40;
        std::memcpy(&f[h], ".rsrc", 5);
        // The virtual size is the exact tree size; the raw size is that size rounded up to
        // FileAlignment, e.g. a tree of 0x2A0 bytes gets 0x400.
        put32(f, h + 8, static_cast<std::uint32_t>(tree.size()));
        put32(f, h + 12, rsrc_rva);
        std::uint32_t raw = static_cast<std::uint32_t>((tree.size() + 0x1FF) & ~0x1FF);
        put32(f, h + 16, raw);
        put32(f, h + 20, 0x600);
        f.insert(f.end(), tree.begin(), tree.end());
        // Pads the tree with zeros up to its raw size, so the file ends exactly at the section's
        // end.
        f.resize(0x600 + raw, 0);
        // Resource data directory: RVA first, then size.
        put32(f, count_at + 4 + 2 * 8, rsrc_rva);
        put32(f, count_at + 4 + 2 * 8 + 4, static_cast<std::uint32_t>(tree.size()));
        image_size = 0x3000;
    }
    put32(f, optional_at + 56, image_size);
    return f;
}

// Language 0 gets codepage 0 and any other language gets 1252, so the round trips also compare a
// codepage that is not always zero.
pe::Resource resource(pe::ResourceKey type, pe::ResourceKey name, std::uint16_t language,
                      Bytes data)
{
    pe::Resource r;
    r.type = std::move(type);
    r.name = std::move(name);
    r.language = language;
    r.codepage = language == 0 ? 0 : 1252;
    r.data = std::move(data);
    return r;
}

pe::ResourceKey named(std::u16string name)
{
    // A named key carries id 0; only the name string and the named flag count.
    return {true, 0, std::move(name)};
}

std::vector<pe::Resource> sample_resources()
{
    using pe::ResourceKey;
    // Mixes named and numbered types and names, one name in two languages, an empty data block, a
    // non-ASCII name and data larger than one FileAlignment.
    std::vector<pe::Resource> rs = {
        resource(ResourceKey::number(24), ResourceKey::number(1), 0x409, Bytes{'<', 'a', '/', '>'}),
        resource(ResourceKey::number(3), ResourceKey::number(2), 0x409, Bytes(37, 7)),
        resource(ResourceKey::number(3), ResourceKey::number(1), 0x409, Bytes(300, 9)),
        resource(named(u"TEXTS"), named(u"GREETING"), 0x407, Bytes{'H', 'a', 'l', 'l', 'o'}),
        resource(named(u"TEXTS"), named(u"GREETING"), 0x409, Bytes{'H', 'i'}),
        resource(named(u"TEXTS"), ResourceKey::number(7), 0, Bytes{}),
        resource(ResourceKey::number(16), named(u"\u0416UK"), 0x409, Bytes(5, 1)),
    };
    // Sorted into tree order, because reading a tree gives its resources back in that order and
    // the comparisons go element by element.
    pe::sort_resources(rs);
    return rs;
}

void expect_same(const std::vector<pe::Resource>& a, const std::vector<pe::Resource>& b)
{
    // If the sizes differ, ASSERT_EQ leaves this helper only, and the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].type, b[i].type) << i;
        EXPECT_EQ(a[i].name, b[i].name) << i;
        EXPECT_EQ(a[i].language, b[i].language) << i;
        EXPECT_EQ(a[i].codepage, b[i].codepage) << i;
        EXPECT_EQ(a[i].data, b[i].data) << i;
    }
}

TEST(ResourceTree, WrittenTreeReadsBackInTreeOrder)
{
    auto rs = sample_resources();
    // Names first, then numbers ascending; languages ascending.
    EXPECT_TRUE(rs[0].type.named);
    EXPECT_EQ(rs[0].language, 0x407);
    // The last entry has the highest numbered type, 24.
    EXPECT_EQ(rs.back().type.id, 24);
    // The same tree must read back through both header formats.
    for (bool plus : {false, true}) {
        // The tree is written for rsrc_rva, the address at which small_image places the section.
        Bytes image = small_image(plus, pe::write_resource_tree(rs, rsrc_rva));
        pe::ImageLayout layout;
        ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
        std::vector<pe::Resource> back;
        ASSERT_EQ(pe::read_resource_tree(image, layout, back), pe::TreeStatus::ok);
        expect_same(rs, back);
    }
}

TEST(ResourceTree, SameResourcesGiveSameBytesWhateverTheirFirstOrder)
{
    auto rs = sample_resources();
    auto shuffled = rs;
    // Reversed and sorted again: equal bytes show that the output depends only on the sorted set
    // and not on the order it came in.
    std::reverse(shuffled.begin(), shuffled.end());
    pe::sort_resources(shuffled);
    EXPECT_EQ(pe::write_resource_tree(rs, rsrc_rva), pe::write_resource_tree(shuffled, rsrc_rva));
}

TEST(ResourceTree, ImageWithoutResourcesHasNone)
{
    Bytes image = small_image(false, {});
    pe::ImageLayout layout;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    // The vector starts full, so an empty result shows that read_resource_tree clears its output
    // when the image has no resource directory.
    std::vector<pe::Resource> rs = sample_resources();
    EXPECT_EQ(pe::read_resource_tree(image, layout, rs), pe::TreeStatus::ok);
    EXPECT_TRUE(rs.empty());
}

// Damaged trees: each change to a good tree must be refused, never read
// outside the image.
TEST(ResourceTree, DamagedTreesAreRefused)
{
    auto rs = sample_resources();
    Bytes tree = pe::write_resource_tree(rs, rsrc_rva);
    struct Case {
        const char* what;
        void (*damage)(Bytes& tree);
    };
    // In a directory, bytes 12 and 14 hold the counts of named and numbered entries; entries of 8
    // bytes start at 16: a name or id, then an offset whose top bit marks a subdirectory.
    const Case cases[] = {
        {"root entry count past the end", [](Bytes& t) { put16(t, 14, 0x4000); }},
        {"subdirectory offset past the end",
         [](Bytes& t) { put32(t, 16 + 4, 0x80000000 | 0x7FFFFFF0); }},
        {"data entry RVA outside every section",
         [](Bytes& t) {
             // Scans 4-byte steps for the first word whose value lies inside the section's RVA
             // range. Directory offsets are relative to the section, so in a tree this small they
             // lie below rsrc_rva, and the first hit is a data entry's RVA.
             std::size_t entry = 0;  // the first data entry: the lowest
                                     // leaf target below the names
             for (std::size_t at = 0; at + 16 <= t.size(); at += 4) {
                 if (get32(t, at) >= rsrc_rva && get32(t, at) < rsrc_rva + t.size()) {
                     entry = at;
                     break;
                 }
             }
             // 0x00F00000 lies far beyond SizeOfImage and beyond every section.
             put32(t, entry, 0x00F00000);
         }},
        {"name string past the end", [](Bytes& t) { put32(t, 16, 0x80000000 | 0xFFFFF0); }},
        {"a leaf at the type level", [](Bytes& t) { put32(t, 16 + 4, get32(t, 16 + 4) & 0x7FFFFFFF); }},
        {"directory pointing at itself",
         [](Bytes& t) { put32(t, 16 + 4, 0x80000000); }},
    };
    // Each case damages a fresh copy of the good tree. The layout must still read ok, so any
    // refusal comes from the tree reader, and back must stay empty: no part of a damaged tree is
    // returned.
    for (const auto& c : cases) {
        Bytes damaged = tree;
        c.damage(damaged);
        Bytes image = small_image(false, damaged);
        pe::ImageLayout layout;
        ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok) << c.what;
        std::vector<pe::Resource> back;
        EXPECT_EQ(pe::read_resource_tree(image, layout, back), pe::TreeStatus::damaged) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
}

// Directories that share one subdirectory: a walk of every entry would
// visit far more entries than the image could hold.
TEST(ResourceTree, SharedSubdirectoriesAreRefused)
{
    // 2000 root entries all point at one name directory, whose 2000 entries all point at one
    // language directory with no entries: about 32 KB of tree, yet 4,000,000 paths to walk.
    constexpr std::uint32_t n = 2000;
    // Root header and entries, name directory header and entries, then the 16-byte empty language
    // directory.
    Bytes tree(16 + 8 * n + 16 + 8 * n + 16, 0);
    const std::size_t names = 16 + 8 * n, languages = names + 16 + 8 * n;
    put16(tree, 14, n);
    put16(tree, names + 14, n);
    for (std::uint32_t i = 0; i < n; i++) {
        // Ids i + 1 keep the ids distinct and ascending, so the tree is damaged only by the
        // sharing.
        put32(tree, 16 + 8 * i, i + 1);
        put32(tree, 16 + 8 * i + 4, 0x80000000 | std::uint32_t(names));
        put32(tree, names + 16 + 8 * i, i + 1);
        put32(tree, names + 16 + 8 * i + 4, 0x80000000 | std::uint32_t(languages));
    }
    Bytes image = small_image(false, tree);
    pe::ImageLayout layout;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    std::vector<pe::Resource> back;
    EXPECT_EQ(pe::read_resource_tree(image, layout, back), pe::TreeStatus::damaged);
}

TEST(ResourceSection, AddedAsLastSectionWithConsistentHeaders)
{
    for (bool plus : {false, true}) {
        Bytes tree_before = pe::write_resource_tree(sample_resources(), rsrc_rva);
        Bytes image = small_image(plus, tree_before);
        // Four bytes after the last section's raw data; the comparison over before's length below
        // checks that they keep their place.
        image.insert(image.end(), {'o', 'v', 'e', 'r'});  // bytes behind the image stay
        Bytes before = image;
        pe::ImageLayout layout;
        ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
        // .rsrc starts at 0x2000, and its virtual size, rounded up to SectionAlignment, ends at
        // 0x3000.
        std::uint32_t rva = pe::next_section_rva(layout);
        EXPECT_EQ(rva, 0x3000u);
        auto rs = sample_resources();
        // Dropping one resource makes the new tree differ from the old one, so reading it back
        // shows which directory is used.
        rs.pop_back();
        Bytes tree = pe::write_resource_tree(rs, rva);
        ASSERT_EQ(pe::add_resource_section(image, layout, tree, rva), pe::AddStatus::ok);

        std::size_t count_at = optional_at + (plus ? 108 : 92);
        // Slot of the third section header, after .text and .rsrc.
        std::size_t header = optional_at + (plus ? 240 : 224) + 2 * 40;
        // Changed: the section count, SizeOfInitializedData, SizeOfImage,
        // CheckSum, the resource directory and the new header. Nothing else
        // before the old end.
        Bytes expected = before;
        put16(expected, pe_at + 6, 3);
        // SizeOfInitializedData grows by the new raw size rounded up to FileAlignment, e.g. a tree
        // of 0x2A0 bytes adds 0x400 to the 0x200 already there.
        put32(expected, optional_at + 8, 0x200 + 0x200 * std::uint32_t((tree.size() + 0x1FF) / 0x200));
        // SizeOfImage becomes the new RVA plus the tree size rounded up to 0x1000, e.g. 0x3000 +
        // 0x1000 for a tree of 0x2A0 bytes.
        put32(expected, optional_at + 56, 0x3000 + std::uint32_t((tree.size() + 0xFFF) & ~0xFFF));
        // The checksum is expected to be zeroed, not recomputed.
        put32(expected, optional_at + 64, 0);
        put32(expected, count_at + 4 + 16, rva);
        put32(expected, count_at + 4 + 20, static_cast<std::uint32_t>(tree.size()));
        // The new header is taken from the result so that the comparison skips it; its fields are
        // checked one by one below.
        std::copy_n(image.begin() + header, 40, expected.begin() + header);
        ASSERT_GE(image.size(), before.size());
        // Only the old length is compared, since the image is expected to grow.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
        // The new section's name differs from the existing .rsrc.
        EXPECT_EQ(std::string(image.begin() + header, image.begin() + header + 6), ".rsrc2");
        std::uint32_t raw_offset = get32(image, header + 20);
        // The raw data is file-aligned and placed after everything the file held, the overlay
        // bytes included.
        EXPECT_EQ(raw_offset % 0x200, 0u);
        EXPECT_GE(raw_offset, before.size());
        // The file ends exactly where the new section's raw data ends, so the raw size covers the
        // padding.
        EXPECT_EQ(image.size(), raw_offset + get32(image, header + 16));

        // The new layout and tree are read from the changed bytes, and the directory must now lead
        // to the new tree.
        pe::ImageLayout after;
        ASSERT_EQ(pe::read_image_layout(image, after), pe::LayoutStatus::ok);
        std::vector<pe::Resource> back;
        ASSERT_EQ(pe::read_resource_tree(image, after, back), pe::TreeStatus::ok);
        expect_same(rs, back);
    }
}

// A section whose raw data runs past its virtual size, in an image whose
// sections are aligned more finely than that: the added section's addresses
// lie within the first one's raw data, and must be read from the new one.
TEST(ResourceSection, AddedSectionBeyondAVirtualSizeShorterThanItsRawData)
{
    // With both alignments at 0x10, .text's virtual extent ends at 0x1010 while its 0x200 raw
    // bytes reach RVA 0x1200. The added section at 0x1010 lies in that range, and its bytes must
    // come from its own raw data, not from .text's.
    Bytes image = small_image(false, {});
    put32(image, optional_at + 32, 0x10);  // SectionAlignment
    put32(image, optional_at + 36, 0x10);  // FileAlignment
    pe::ImageLayout layout;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    std::uint32_t rva = pe::next_section_rva(layout);
    // 0x1000 plus .text's virtual size 0x10, which is already a multiple of 0x10.
    EXPECT_EQ(rva, 0x1010u);
    Bytes tree = pe::write_resource_tree(sample_resources(), rva);
    ASSERT_EQ(pe::add_resource_section(image, layout, tree, rva), pe::AddStatus::ok);
    pe::ImageLayout after;
    ASSERT_EQ(pe::read_image_layout(image, after), pe::LayoutStatus::ok);
    std::vector<pe::Resource> back;
    ASSERT_EQ(pe::read_resource_tree(image, after, back), pe::TreeStatus::ok);
    expect_same(sample_resources(), back);
}

// The new section starts behind the last one's extent: its virtual size,
// or its raw size (0x200) when the virtual size is 0.
TEST(ResourceSection, NextSectionFollowsTheLastSectionsExtent)
{
    struct Case {
        std::uint32_t virtual_size;
        std::uint32_t expected;
    };
    // A virtual size of 0 falls back to the raw size 0x200; 0x300, larger than the raw size, is
    // used as it stands.
    const Case cases[] = {{0x10, 0x1010}, {0, 0x1200}, {0x300, 0x1300}};
    for (const auto& c : cases) {
        Bytes image = small_image(false, {});
        put32(image, optional_at + 32, 0x10);  // SectionAlignment
        put32(image, optional_at + 36, 0x10);  // FileAlignment
        // VirtualSize of the first section header, .text, in a PE32 image.
        put32(image, optional_at + 224 + 8, c.virtual_size);
        pe::ImageLayout layout;
        ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok) << c.virtual_size;
        EXPECT_EQ(pe::next_section_rva(layout), c.expected) << c.virtual_size;
    }
}

// A resource tree in a section whose virtual size is 0 is read from its raw
// data, as far as the raw size reaches.
TEST(ResourceTree, ASectionOfVirtualSizeZeroIsMappedByItsRawSize)
{
    Bytes image = small_image(true, pe::write_resource_tree(sample_resources(), rsrc_rva));
    // VirtualSize of the second section header, .rsrc, in a PE32+ image.
    put32(image, optional_at + 240 + 40 + 8, 0);
    pe::ImageLayout layout;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    std::vector<pe::Resource> back;
    ASSERT_EQ(pe::read_resource_tree(image, layout, back), pe::TreeStatus::ok);
    expect_same(sample_resources(), back);
}

TEST(ResourceSection, NoRoomForAnotherHeaderIsRefusedAndChangesNothing)
{
    // With no free headers, SizeOfHeaders ends right at the section table, so no 40 bytes are left
    // for a new header.
    Bytes image = small_image(false, pe::write_resource_tree(sample_resources(), rsrc_rva), 0);
    Bytes before = image;
    pe::ImageLayout layout;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    // A tree of no resources is enough, because the refusal has to come before any byte is
    // written.
    Bytes tree = pe::write_resource_tree({}, 0x3000);
    EXPECT_EQ(pe::add_resource_section(image, layout, tree, 0x3000), pe::AddStatus::no_header_room);
    EXPECT_EQ(image, before);

    // Room, but not zero: something lives there.
    image = small_image(false, {}, 2);
    // One nonzero byte in the slot for the next header counts as a header already in use, even
    // though SizeOfHeaders leaves room.
    image[optional_at + 224 + 40 + 3] = 1;
    before = image;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    EXPECT_EQ(pe::add_resource_section(image, layout, tree, 0x2000), pe::AddStatus::no_header_room);
    EXPECT_EQ(image, before);
}

// Headers that claim more room than the file holds: the slot for a new
// section header lies past the file's end.
TEST(ResourceSection, HeaderSlotPastTheFileIsNoRoom)
{
    Bytes image = small_image(false, {});
    // With no sections, no raw data is checked, and the slot for the first header starts right
    // after the optional header.
    put16(image, pe_at + 6, 0);  // no section: the table ends where it starts
    // The file ends 20 bytes into that slot, while SizeOfHeaders still claims more.
    image.resize(optional_at + 224 + 20);
    Bytes before = image;
    pe::ImageLayout layout;
    ASSERT_EQ(pe::read_image_layout(image, layout), pe::LayoutStatus::ok);
    Bytes tree = pe::write_resource_tree({}, 0x1000);
    EXPECT_EQ(pe::add_resource_section(image, layout, tree, 0x1000), pe::AddStatus::no_header_room);
    EXPECT_EQ(image, before);
}

TEST(ImageLayout, DamagedHeadersAreToldFromOtherFiles)
{
    Bytes good = small_image(true, {});
    pe::ImageLayout layout;
    // Two bytes cannot hold the offset at 0x3C, and 100 bytes of 0x7F have no MZ, so both are told
    // apart as not_pe, unlike the damaged headers below.
    EXPECT_EQ(pe::read_image_layout(Bytes{'M', 'Z'}, layout), pe::LayoutStatus::not_pe);
    EXPECT_EQ(pe::read_image_layout(Bytes(100, 0x7F), layout), pe::LayoutStatus::not_pe);
    Bytes bad = good;
    // 0x1001 is no power of two.
    put32(bad, optional_at + 32, 0x1001);  // section alignment
    EXPECT_EQ(pe::read_image_layout(bad, layout), pe::LayoutStatus::damaged);
    bad = good;
    put32(bad, optional_at + 32, 0x40000000);  // alignments past the format's 64 KiB
    put32(bad, optional_at + 36, 0x20000000);
    EXPECT_EQ(pe::read_image_layout(bad, layout), pe::LayoutStatus::damaged);
    bad = good;
    // 200 headers of 40 bytes each run far past SizeOfHeaders.
    put16(bad, pe_at + 6, 200);  // a section table past SizeOfHeaders
    EXPECT_EQ(pe::read_image_layout(bad, layout), pe::LayoutStatus::damaged);
    bad = good;
    // .text's raw offset of 0x10000 lies past the 0x600-byte file.
    put32(bad, optional_at + 240 + 20, 0x10000);  // raw data past the file
    EXPECT_EQ(pe::read_image_layout(bad, layout), pe::LayoutStatus::damaged);
    bad = good;
    bad.resize(optional_at + 100);  // cut in the optional header
    EXPECT_EQ(pe::read_image_layout(bad, layout), pe::LayoutStatus::damaged);
}

// An .ico of two images: a 16-pixel DIB and a PNG.
Bytes sample_ico()
{
    // A 6-byte header (reserved 0, type 1, count 2), then one 16-byte entry per image; each
    // image's bytes are appended after the entries.
    Bytes f(6 + 2 * 16, 0);
    put16(f, 2, 1);
    put16(f, 4, 2);
    Bytes dib(40, 0x11), png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    // Sets width and height, one plane and 32 bits per pixel, then the size and the offset. The
    // offset is the file's current length, so each image directly follows the one before it.
    auto entry = [&](std::size_t i, std::uint8_t size, const Bytes& data) {
        std::size_t at = 6 + 16 * i;
        f[at] = size;
        f[at + 1] = size;
        put16(f, at + 4, 1);
        put16(f, at + 6, 32);
        put32(f, at + 8, static_cast<std::uint32_t>(data.size()));
        put32(f, at + 12, static_cast<std::uint32_t>(f.size()));
        f.insert(f.end(), data.begin(), data.end());
    };
    entry(0, 16, dib);
    // The PNG entry has width and height bytes of 0.
    entry(1, 0, png);
    return f;
}

TEST(IcoFile, ImagesInOrderAndTheirGroup)
{
    Bytes f = sample_ico();
    std::vector<ico::IconImage> images;
    ASSERT_EQ(ico::read_ico(f, images), ico::IcoStatus::ok);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].bytes.size(), 40u);
    EXPECT_EQ(Bytes(images[1].bytes.begin(), images[1].bytes.end()),
              (Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}));
    // The group repeats the 6-byte header and gives each image a 14-byte entry; the ids count up
    // from 5 in image order.
    Bytes group = ico::icon_group(images, 5);
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    // Reserved 0, type 1, count 2, each 16-bit little-endian.
    EXPECT_EQ(Bytes(group.begin(), group.begin() + 6), (Bytes{0, 0, 1, 0, 2, 0}));
    for (std::size_t i = 0; i < 2; i++) {
        // The directory entry's first 12 bytes, then the icon's number.
        EXPECT_TRUE(std::equal(f.begin() + 6 + 16 * i, f.begin() + 6 + 16 * i + 12,
                               group.begin() + 6 + 14 * i));
        // Image i gets id 5 + i.
        EXPECT_EQ(group[6 + 14 * i + 12] | group[6 + 14 * i + 13] << 8, int(5 + i));
    }
}

TEST(IcoFile, BadFilesAreTold)
{
    Bytes good = sample_ico();
    struct Case {
        Bytes file;
        ico::IcoStatus status;
    };
    Bytes cursor = good;
    // Type 2 in place of 1: not an icon.
    put16(cursor, 2, 2);
    Bytes no_image = good;
    put16(no_image, 4, 0);
    Bytes outside = good;
    // The second image's offset plus its size wraps past 2^32 in 32-bit arithmetic; it must still
    // count as outside the file.
    put32(outside, 6 + 16 + 12, 0xFFFFFFF0);
    Bytes past_end = good;
    // The first image starts at offset 38, so a size equal to the whole file runs past its end.
    put32(past_end, 6 + 8, static_cast<std::uint32_t>(good.size()));
    Bytes zero_size = good;
    // A size of zero also counts as outside.
    put32(zero_size, 6 + 8, 0);
    // Fewer than the 6 header bytes, or a header whose entries are cut, is truncated; the last
    // case cuts one byte from the final image's data.
    const Case cases[] = {
        {{}, ico::IcoStatus::empty},
        {{0, 0, 1}, ico::IcoStatus::truncated},
        {Bytes(good.begin(), good.begin() + 20), ico::IcoStatus::truncated},
        {cursor, ico::IcoStatus::not_icon},
        {Bytes(200, 'x'), ico::IcoStatus::not_icon},
        {no_image, ico::IcoStatus::no_image},
        {outside, ico::IcoStatus::outside},
        {past_end, ico::IcoStatus::outside},
        {zero_size, ico::IcoStatus::outside},
        {Bytes(good.begin(), good.end() - 1), ico::IcoStatus::outside},
    };
    for (const auto& c : cases) {
        std::vector<ico::IconImage> images;
        EXPECT_EQ(ico::read_ico(c.file, images), c.status) << c.file.size();
        // No partial list is left behind on any refusal.
        EXPECT_TRUE(images.empty());
    }
}

TEST(VersionNumbers, OneToFourNumbersUpTo65535)
{
    struct Case {
        const char* text;
        bool ok;
        VersionNumbers numbers;
    };
    // Leading zeros are accepted; out-of-range parts, a fifth part, empty parts, signs, trailing
    // letters and leading space are refused.
    const Case cases[] = {
        {"2", true, {2, 0, 0, 0}},
        {"1.2", true, {1, 2, 0, 0}},
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"65535.0.65535.007", true, {65535, 0, 65535, 7}},
        {"65536", false, {}},
        {"1.99999999999", false, {}},
        {"1.2.3.4.5", false, {}},
        {"", false, {}},
        {"1..2", false, {}},
        {"1.", false, {}},
        {".1", false, {}},
        {"-1", false, {}},
        {"1.2a", false, {}},
        {" 1", false, {}},
    };
    for (const auto& c : cases) {
        // Filled with 9s, so a success must also write the zeros of missing parts; on failure n is
        // not checked.
        VersionNumbers n{9, 9, 9, 9};
        EXPECT_EQ(parse_version(c.text, n), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.numbers) << c.text;
        }
    }
}

TEST(VersionNumbers, Utf8BecomesUtf16AndBadUtf8IsRefused)
{
    std::u16string out;
    // Covers two-byte characters and a four-byte character, which must become a surrogate pair.
    ASSERT_TRUE(utf8_to_utf16("\xD0\x96uk \xC2\xA9 \xF0\x9F\x90\x9E", out));
    EXPECT_EQ(out, u"\u0416uk \u00A9 \U0001F41E");
    // out is reused across the bad inputs, and only the return value is checked.
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xD0",
                            "a\x80", "\xFF"})
        EXPECT_FALSE(utf8_to_utf16(bad, out)) << bad;
}

// Walks a version resource's blocks as Windows does: length, value length,
// type, key; returns the string table's pairs.
std::vector<std::pair<std::u16string, std::u16string>> strings_of(const Bytes& v)
{
    // Reads a 16-bit little-endian word.
    auto u16 = [&](std::size_t at) { return std::uint16_t(v[at] | v[at + 1] << 8); };
    // Reads a zero-terminated UTF-16 key and sets end to the first 4-aligned offset after the
    // terminator: "VS_VERSION_INFO" at 6 ends at 36, so end is (38 + 3) & ~3 = 40.
    auto key_at = [&](std::size_t at, std::size_t& end) {
        std::u16string k;
        std::size_t i = at;
        while (u16(i) != 0) {
            k.push_back(char16_t(u16(i)));
            i += 2;
        }
        end = (i + 2 + 3) & ~std::size_t(3);
        return k;
    };
    std::vector<std::pair<std::u16string, std::u16string>> out;
    std::size_t end;
    EXPECT_EQ(key_at(6, end), u"VS_VERSION_INFO");
    // The root block's length word must equal the whole resource.
    EXPECT_EQ(u16(0), v.size());
    // The first child follows the 52-byte fixed part, 4-aligned.
    std::size_t child = (end + 52 + 3) & ~std::size_t(3);
    EXPECT_EQ(key_at(child + 6, end), u"StringFileInfo");
    // The string table block starts right after the StringFileInfo key's padding.
    std::size_t table = end;
    EXPECT_EQ(key_at(table + 6, end), u"040904B0");
    std::size_t at = end;
    // The pairs run until the end given by the table's own length word.
    while (at < table + u16(table)) {
        std::size_t value_at;
        std::u16string key = key_at(at + 6, value_at);
        std::u16string value;
        // The value length counts UTF-16 units including the terminator, which i + 1 < length
        // leaves out; a length of 0 gives an empty value.
        for (std::size_t i = 0; i + 1 < u16(at + 2); i++)
            value.push_back(char16_t(u16(value_at + 2 * i)));
        out.emplace_back(key, value);
        // Each string block starts at the 4-aligned end of the one before it.
        at = (at + u16(at) + 3) & ~std::size_t(3);
    }
    // VarFileInfo follows StringFileInfo at its 4-aligned end.
    std::size_t var = (child + u16(child) + 3) & ~std::size_t(3);
    EXPECT_EQ(key_at(var + 6, end), u"VarFileInfo");
    EXPECT_EQ(key_at(end + 6, end), u"Translation");
    // The low word 0x0409 and the high word 0x04B0 match the string table's key.
    EXPECT_EQ(get32(v, end), 0x04B00409u);
    return out;
}

TEST(VersionResource, FixedPartAndStringsAsWindowsWalksThem)
{
    VersionInfo info;
    info.file_version = {1, 2, 3, 4};
    info.product_version = {2, 0, 0, 0};
    info.strings = {{u"CompanyName", u"\u0416uk Ltd"}, {u"FileVersion", u"1.2.3.4"}, {u"X", u""}};
    Bytes v = version_resource(info);
    ASSERT_GT(v.size(), 100u);
    // The fixed part follows the 6-byte block header and the 16 units of "VS_VERSION_INFO" and its
    // terminator: 38 bytes, aligned to 40.
    std::size_t fixed = (6 + 2 * 16 + 3) & ~std::size_t(3);
    EXPECT_EQ(get32(v, fixed), 0xFEEF04BDu);
    EXPECT_EQ(get32(v, fixed + 8), 0x00010002u);
    EXPECT_EQ(get32(v, fixed + 12), 0x00030004u);
    EXPECT_EQ(get32(v, fixed + 16), 0x00020000u);
    EXPECT_EQ(get32(v, fixed + 20), 0u);
    EXPECT_EQ(strings_of(v), info.strings);

    // 40000 UTF-16 units take 80000 bytes, more than a 16-bit length word holds, and the result is
    // then empty.
    info.strings = {{u"Comments", std::u16string(40000, u'x')}};
    EXPECT_TRUE(version_resource(info).empty());
}

TEST(Manifest, ExecutionLevelSetAndEveryOtherByteKept)
{
    const std::string head =
        "<?xml version=\"1.0\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
        "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n";
    const std::string tail = "</requestedPrivileges></security></trustInfo></assembly>\n";
    struct Case {
        std::string element;
        std::string expected;
    };
    // Double and single quotes, spaces and a newline around the attribute, an attribute ending in
    // "level" that must not be matched, and an explicit end tag.
    const Case cases[] = {
        {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
         "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"},
        {"<requestedExecutionLevel uiAccess='false'\n   level = 'highestAvailable' />",
         "<requestedExecutionLevel uiAccess='false'\n   level = 'requireAdministrator' />"},
        {"<requestedExecutionLevel xlevel=\"a\" level=\"b\"></requestedExecutionLevel>",
         "<requestedExecutionLevel xlevel=\"a\" level=\"requireAdministrator\"></requestedExecutionLevel>"},
    };
    for (const auto& c : cases) {
        std::string m = head + c.element + tail;
        EXPECT_EQ(set_execution_level(m, "requireAdministrator"), LevelStatus::ok) << c.element;
        // Only the level's value changes; the quotes, spacing and every other byte are kept.
        EXPECT_EQ(m, head + c.expected + tail);
        // The changed manifest must still pass manifest_problem.
        EXPECT_EQ(manifest_problem(m), "");
    }
    std::string none = head + tail;
    EXPECT_EQ(set_execution_level(none, "asInvoker"), LevelStatus::no_element);
    std::string no_attribute = head + "<requestedExecutionLevel uiAccess=\"false\"/>" + tail;
    EXPECT_EQ(set_execution_level(no_attribute, "asInvoker"), LevelStatus::no_level_attribute);
    // Only the opening half: the elements are never closed.
    std::string broken = head;
    EXPECT_EQ(set_execution_level(broken, "asInvoker"), LevelStatus::not_well_formed);
}

TEST(Manifest, ProblemsNamedWithTheirLine)
{
    // An empty string means no problem; each problem names its kind, the line and the parser's
    // message.
    EXPECT_EQ(manifest_problem("<a>\n<b></a>"), "is not well-formed XML: line 2: mismatched tag");
    EXPECT_EQ(manifest_problem(""), "is not well-formed XML: line 1: no element found");
    EXPECT_EQ(manifest_problem("<a/><b/>"), "is not well-formed XML: line 1: junk after document element");
    EXPECT_EQ(manifest_problem("<?xml version=\"1.0\"?><a x=\"1\"/>"), "");
    // Well-formed, but Windows' manifest parser takes no DOCTYPE; the first
    // problem in the text is the one named.
    const std::string doctype = "has a document type declaration: line 2: Windows takes no DOCTYPE in a manifest";
    EXPECT_EQ(manifest_problem("<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>"), doctype);
    EXPECT_EQ(manifest_problem("<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), doctype);
    // The DOCTYPE comes before the mismatched tag, so it is the problem named.
    EXPECT_EQ(manifest_problem("<?xml version=\"1.0\"?>\n<!DOCTYPE a><a></b>"), doctype);
    EXPECT_EQ(manifest_problem("<a>\n</b><!DOCTYPE a>"), "is not well-formed XML: line 2: mismatched tag");
    EXPECT_TRUE(is_execution_level("highestAvailable"));
    EXPECT_FALSE(is_execution_level("administrator"));
    // Level names are matched case-sensitively.
    EXPECT_FALSE(is_execution_level("asinvoker"));
}

}  // namespace
