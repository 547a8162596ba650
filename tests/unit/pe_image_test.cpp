#include "executables/little_endian.hpp"
#include "payload/payload.hpp"
#include "payload/payload_end.hpp"
#include "executables/pe_image.hpp"
#include "sample_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace payload;

namespace {

using File = std::vector<std::uint8_t>;

constexpr std::size_t pe_at = 0x80;
constexpr std::size_t optional_at = pe_at + 24;

void put16(File& f, std::size_t at, std::uint16_t v)
{
    f[at] = std::uint8_t(v);
    f[at + 1] = std::uint8_t(v >> 8);
}

// A PE header of the given machine and optional header magic (PE32 or
// PE32+), with 16 data directories, in a 1 KiB head.
File pe_head(std::uint16_t machine, bool plus)
{
    File f(1024, 0);
    f[0] = 'M';
    f[1] = 'Z';
    le::store_u32(f, 0x3C, pe_at);
    f[pe_at] = 'P';
    f[pe_at + 1] = 'E';
    put16(f, pe_at + 4, machine);
    put16(f, pe_at + 20, plus ? 240 : 224);
    put16(f, optional_at, plus ? 0x20B : 0x10B);
    le::store_u32(f, optional_at + (plus ? 108 : 92), 16);
    return f;
}

std::size_t security_entry(bool plus)
{
    return optional_at + (plus ? 112 : 96) + 4 * 8;
}

// The sample payload behind a PE head, then padding zeros and a
// certificate table of table_size bytes that the security directory names.
File signed_program(bool plus, std::size_t padding, std::size_t table_size = 1200)
{
    File f = pe_head(0x14C, plus);
    f.resize(sample_base_size, 0xCC);
    auto tail = sample_payload();
    f.insert(f.end(), tail.begin(), tail.end());
    f.insert(f.end(), padding, 0);
    le::store_u32(f, security_entry(plus), static_cast<std::uint32_t>(f.size()));
    le::store_u32(f, security_entry(plus) + 4, static_cast<std::uint32_t>(table_size));
    f.insert(f.end(), table_size, 0x30);
    return f;
}

}  // namespace

TEST(PeImage, MachineAndCertificateTableAreRead)
{
    struct Case {
        std::uint16_t machine;
        bool plus;
        pe::Machine expected;
    };
    const Case cases[] = {
        {0x14C, false, pe::Machine::i386},
        {0x8664, true, pe::Machine::x86_64},
        {0xAA64, true, pe::Machine::other},
    };
    for (const auto& c : cases) {
        File f = pe_head(c.machine, c.plus);
        le::store_u32(f, security_entry(c.plus), 0x1234);
        le::store_u32(f, security_entry(c.plus) + 4, 0x56);
        pe::ImageFacts facts;
        ASSERT_TRUE(pe::read_image_facts(f, facts)) << c.machine;
        EXPECT_EQ(facts.machine, c.expected);
        EXPECT_EQ(facts.security_entry, security_entry(c.plus));
        EXPECT_EQ(facts.certificate_offset, 0x1234u);
        EXPECT_EQ(facts.certificate_size, 0x56u);
    }
}

TEST(PeImage, HeadersThatDoNotFitAreNoHeaders)
{
    struct Case {
        const char* what;
        File head;
        bool is_pe;
        bool has_entry;
    };
    File base = pe_head(0x14C, false);
    auto with = [&](auto change) {
        File f = base;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"no MZ", with([](File& f) { f[0] = 'X'; }), false, false},
        {"cut inside the DOS header", File(base.begin(), base.begin() + 0x3F), false, false},
        {"PE offset past the head", with([](File& f) { le::store_u32(f, 0x3C, 0xFFFFFFF0u); }), false, false},
        {"PE offset so that the file header is cut", with([](File& f) { le::store_u32(f, 0x3C, 1020); }),
         false, false},
        {"no PE signature", with([](File& f) { f[pe_at + 1] = 'X'; }), false, false},
        {"optional header said to reach past the head: the entry is read where it lies",
         with([](File& f) { put16(f, pe_at + 20, 0xFFFF); }), true, true},
        {"head cut inside the security entry", File(base.begin(), base.begin() + security_entry(false) + 7),
         true, false},
        {"head cut inside the optional header magic", File(base.begin(), base.begin() + optional_at + 1), true,
         false},
        {"optional header too short for entry 4", with([](File& f) { put16(f, pe_at + 20, 120); }), true,
         false},
        {"four data directories only", with([](File& f) { le::store_u32(f, optional_at + 92, 4); }), true,
         false},
        {"unknown optional header magic", with([](File& f) { put16(f, optional_at, 0x107); }), true, false},
        {"head cut behind the security entry", File(base.begin(), base.begin() + security_entry(false) + 8),
         true, true},
    };
    for (const auto& c : cases) {
        pe::ImageFacts facts;
        EXPECT_EQ(pe::read_image_facts(c.head, facts), c.is_pe) << c.what;
        EXPECT_EQ(facts.security_entry != 0, c.has_entry) << c.what;
    }
}

TEST(PeImage, ASignedProgramsPayloadEndsBeforeItsCertificateTable)
{
    for (bool plus : {false, true}) {
        for (std::size_t padding = 0; padding <= 7; padding++) {
            File f = signed_program(plus, padding);
            EXPECT_EQ(signed_payload_end(f), sample_base_size + sample_payload().size()) << padding;
            PayloadTrailer trailer;
            std::vector<ModuleRecord> records;
            EXPECT_EQ(read_payload(std::span(f).first(signed_payload_end(f)), trailer, records),
                      PayloadStatus::ok);
            EXPECT_EQ(records.size(), 2u);
        }
    }
}

TEST(PeImage, ASecurityDirectoryThatDoesNotNameTheTableEndingTheFileIsIgnored)
{
    struct Case {
        const char* what;
        std::uint32_t offset_change;  // added to the table's offset
        std::uint32_t size;           // the size written
    };
    File good = signed_program(false, 4);
    const std::uint32_t offset = le::load_u32(good, security_entry(false));
    const std::uint32_t size = le::load_u32(good, security_entry(false) + 4);
    const Case cases[] = {
        {"size 0", 0, 0},
        {"pointing past the file", 8, size},
        {"huge offset and size", 0xFFFFFFFFu - offset, 0xFFFFFFFFu},
        {"not ending the file", 0, size - 8},
        {"starting at the header itself", 0u - offset, static_cast<std::uint32_t>(good.size())},
    };
    for (const auto& c : cases) {
        File f = good;
        le::store_u32(f, security_entry(false), offset + c.offset_change);
        le::store_u32(f, security_entry(false) + 4, c.size);
        // The end of the file: the certificate bytes are where the trailer
        // is looked for, and fail its test.
        EXPECT_EQ(signed_payload_end(f), f.size()) << c.what;
        PayloadTrailer trailer;
        std::vector<ModuleRecord> records;
        EXPECT_EQ(read_payload(f, trailer, records), PayloadStatus::invalid) << c.what;
    }
}

TEST(PeImage, BytesBehindTheTrailerOtherThanZerosFailTheMagicTest)
{
    struct Case {
        const char* what;
        File between;  // bytes between the trailer and the table
    };
    const Case cases[] = {
        {"eight zero bytes", File(8, 0)},
        {"a nonzero byte", File{0, 0, 1, 0}},
        {"a table that covers the trailer", {}},
    };
    for (const auto& c : cases) {
        File f = signed_program(false, 0);
        std::uint32_t offset = le::load_u32(f, security_entry(false));
        if (c.between.empty()) {
            // The table claims the trailer's last 10 bytes as well.
            le::store_u32(f, security_entry(false), offset - 10);
            le::store_u32(f, security_entry(false) + 4, static_cast<std::uint32_t>(f.size() - offset + 10));
        } else {
            f.insert(f.begin() + offset, c.between.begin(), c.between.end());
            le::store_u32(f, security_entry(false), offset + static_cast<std::uint32_t>(c.between.size()));
        }
        PayloadTrailer trailer;
        std::vector<ModuleRecord> records;
        EXPECT_EQ(read_payload(std::span(f).first(signed_payload_end(f)), trailer, records),
                  PayloadStatus::invalid)
            << c.what;
    }
}

TEST(PeImage, AlignmentPaddingIsAtMostSevenZeros)
{
    EXPECT_EQ(pe::alignment_padding(File{}), 0u);
    EXPECT_EQ(pe::alignment_padding(File{'r', 0, 0}), 2u);
    EXPECT_EQ(pe::alignment_padding(File(12, 0)), 7u);
    EXPECT_EQ(pe::alignment_padding(File{0, 0, 'r'}), 0u);
}
