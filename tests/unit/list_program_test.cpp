// Reading a built program without running it: its kind, its chunks' dump
// heads, and the whole listing of --list, on the sample payload behind
// bases of each kind.
#include "packer/listing/chunk_facts.hpp"
#include "packer/listing/list_program.hpp"
#include "payload/bytecode_dump.hpp"
#include "executables/little_endian.hpp"
#include "payload/payload.hpp"
#include "executables/library_format.hpp"
#include "executables/program_kind.hpp"
#include "sample_payload.hpp"
#include "tests/support/pe_fixture.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <span>
#include <string>
#include <vector>

using namespace payload;
using namespace executable;

namespace {

using File = std::vector<std::uint8_t>;

// Offset of the PE signature, which the DOS header's field at 0x3C is made to point to; pe_head
// places every later header field relative to it.
constexpr std::size_t pe_at = 0x80;
// The optional header follows the 4-byte PE signature and the 20-byte COFF file header, so it
// begins at 0x80 + 24 = 0x98.
constexpr std::size_t optional_at = pe_at + 24;

// Stores v little-endian, low byte first, as PE fields are laid out; nothing checks bounds, so at
// + 1 must lie inside f.
void put16(File& f, std::size_t at, std::uint16_t v)
{
    f[at] = std::uint8_t(v);
    f[at + 1] = std::uint8_t(v >> 8);
}

// An entry of a directory written by hand.
struct ListedEntry {
    // Where the chunk sits in the file and how many compressed bytes it spans; several entries can
    // share one chunk by repeating both values.
    std::uint32_t offset, size;
    std::string name;
};

// Appends to f a directory of the entries, in their order, and the trailer
// that points to it; the directory's size.
std::size_t append_directory(File& f, std::span<const ListedEntry> entries)
{
    // The entries are built apart from f, so the trailer can record the directory's size before
    // the directory is appended.
    File directory;
    for (const auto& e : entries) {
        DirectoryEntry head;
        head.chunk_offset = e.offset;
        head.set_chunk_size(e.size);
        // The stored name length counts the zero pushed after the name, so "main" is written with
        // length 5.
        head.set_name_length(static_cast<std::uint32_t>(e.name.size() + 1));
        auto h = encode_entry_head(head);
        directory.insert(directory.end(), h.begin(), h.end());
        directory.insert(directory.end(), e.name.begin(), e.name.end());
        directory.push_back(0);
    }
    PayloadTrailer trailer;
    // Taken before the directory is inserted, so the directory starts where f ended and the
    // trailer follows it directly.
    trailer.directory_offset = static_cast<std::uint32_t>(f.size());
    trailer.directory_size = static_cast<std::uint32_t>(directory.size());
    trailer.entry_count = static_cast<std::uint32_t>(entries.size());
    f.insert(f.end(), directory.begin(), directory.end());
    // The trailer goes last, so a reader finds it in the file's final bytes and follows
    // directory_offset back to the entries.
    auto t = encode_trailer(trailer);
    f.insert(f.end(), t.begin(), t.end());
    return directory.size();
}

// A PE header of this machine and subsystem, with 16 data directories.
File pe_head(std::uint16_t machine, std::uint16_t subsystem, bool plus = false)
{
    // 1024 zero bytes hold either optional header (0x98 + 240 = 392 bytes at most); fields left
    // unset stay zero, and the two zeros after "PE" complete the four-byte signature.
    File f(1024, 0);
    f[0] = 'M';
    f[1] = 'Z';
    le::store_u32(f, 0x3C, pe_at);
    f[pe_at] = 'P';
    f[pe_at + 1] = 'E';
    put16(f, pe_at + 4, machine);
    // SizeOfOptionalHeader: 224 for PE32 and 240 for PE32+, the sizes that include 16 data
    // directories of 8 bytes each.
    put16(f, pe_at + 20, plus ? 240 : 224);
    put16(f, optional_at, plus ? 0x20B : 0x10B);
    // The subsystem field sits at offset 68 in both the PE32 and the PE32+ optional header.
    put16(f, optional_at + 68, subsystem);
    // NumberOfRvaAndSizes moves 16 bytes later in PE32+, which widens the image base and the four
    // stack and heap sizes to 64 bits and drops BaseOfData.
    le::store_u32(f, optional_at + (plus ? 108 : 92), 16);
    return f;
}

// Offset of the certificate table's data directory entry, the fifth (index 4) of 8 bytes each; for
// PE32 that is 0x98 + 96 + 32 = 280.
std::size_t security_entry(bool plus)
{
    return optional_at + (plus ? 112 : 96) + 4 * 8;
}

// The first 64 bytes of an ELF file: class, byte order, machine.
File elf_head(std::uint8_t elf_class, bool big_endian, std::uint16_t machine)
{
    // Only the identification bytes and e_machine are set; the other header fields stay zero.
    File f(64, 0);
    f[0] = 0x7F;
    f[1] = 'E';
    f[2] = 'L';
    f[3] = 'F';
    // EI_CLASS: 1 for 32-bit, 2 for 64-bit objects.
    f[4] = elf_class;
    // EI_DATA: 2 marks big-endian, 1 little-endian, and e_machine below is written in that order.
    f[5] = big_endian ? 2 : 1;
    // e_machine at offset 18 follows the file's own byte order, so machine 21 big-endian becomes
    // the bytes 00 15.
    f[18] = std::uint8_t(big_endian ? machine >> 8 : machine);
    f[19] = std::uint8_t(big_endian ? machine : machine >> 8);
    return f;
}

File bytes(std::string_view text)
{
    return File(text.begin(), text.end());
}

// The sample payload behind a base that begins with head.
File sample_program(const File& head)
{
    // The head is padded with 0xCC up to sample_base_size, where the sample payload's chunk
    // offsets expect the payload; a longer head would be cut.
    File f = head;
    f.resize(sample_base_size, 0xCC);
    // Appended last, so the payload's trailer ends the file.
    auto payload = sample_payload();
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// What one listing run produced: its standard output, its error text and its exit status.
struct Listed {
    std::string out, err;
    int status;
};

Listed list(const File& file, std::string_view name = "app")
{
    Listed l;
    // Output and errors are gathered into strings, so each test compares the whole listing; name
    // appears only in the File line.
    l.status = list_program_bytes(name, file, l.out, l.err);
    return l;
}

// Column header of the entry table; each line in the expected listings ends in CR LF.
const std::string table_head =
    "#      Offset  Compressed    Inflated  Version  Flags  Debug     Frames  Fits  Module\r\n";
// The sample's two entries: LuaJIT 2.0 dumps (version 1), stripped, of the
// 32-bit frame layout (flags 02); fits is the last column before the name.
std::string sample_row(int entry, const char* fits)
{
    // Entry 1 starts at 31829 = 31744 + 85, right behind entry 0's 85 compressed bytes; the two
    // inflate to 91 and 52 bytes.
    const char* rows[] = {"0       31744          85          91        1   0x02  stripped  32-bit  ",
                          "1       31829          57          52        1   0x02  stripped  32-bit  "};
    std::string row = rows[entry];
    row += fits;
    // Pads the Fits column to 6 characters, so "yes" gets 3 spaces and "?" gets 5, before the
    // module name.
    row.resize(row.size() + 6 - std::string(fits).size(), ' ');
    return row + (entry == 0 ? "1" : "2") + "\r\n";
}
// The directory follows entry 1 at 31829 + 57 = 31886; its 20 bytes hold two 8-byte heads and the
// names "1" and "2" with their zeros, and the 24-byte trailer brings the file to 31930 bytes.
const std::string sample_payload_line =
    "Payload: from offset 31744, 2 entries, directory of 20 bytes at offset 31886\r\n";

}  // namespace

// Each header is read for its kind and then described; the expected strings fix the wording of
// each branch, including unknown machines and subsystems.
TEST(ProgramKind, TheHeaderNamesTheKind)
{
    struct Case {
        const char* what;
        File head;
        const char* expected;
    };
    File short_optional = pe_head(0x14C, 3);
    // A SizeOfOptionalHeader of 60 ends before the subsystem at offset 68, so the machine is still
    // named but the subsystem reads as 0.
    put16(short_optional, pe_at + 20, 60);
    // Kept only to cut a header one byte short of e_machine's end (bytes 18 and 19).
    const File elf = elf_head(2, false, 62);
    const Case cases[] = {
        {"PE i386 console", pe_head(0x14C, 3), "Windows i686 console program"},
        {"PE x86-64 windowed", pe_head(0x8664, 2, true), "Windows x86-64 windowed program"},
        {"PE arm64", pe_head(0xAA64, 3, true), "Windows arm64 console program"},
        {"PE of another machine and subsystem", pe_head(0x1234, 9), "Windows machine 0x1234 program of subsystem 9"},
        {"optional header too short for the subsystem", short_optional,
         "Windows i686 program of subsystem 0"},
        {"ELF x86-64", elf_head(2, false, 62), "ELF x86-64"},
        {"ELF aarch64", elf_head(2, false, 183), "ELF aarch64"},
        {"ELF i386", elf_head(1, false, 3), "ELF i386"},
        {"big-endian ELF", elf_head(2, true, 21), "ELF powerpc64"},
        {"ELF of an unknown machine", elf_head(2, false, 999), "ELF machine 999"},
        {"ELF cut before its machine", File(elf.begin(), elf.begin() + 19), "other (no PE or ELF header)"},
        {"text", bytes("print('hello')\n"), "other (no PE or ELF header)"},
        {"empty", File{}, "other (no PE or ELF header)"},
    };
    // The case's label goes into each failure message so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(describe_program_kind(read_program_kind(c.head)), c.expected) << c.what;
}

TEST(BytecodeDump, TheHeadGivesVersionAndFlags)
{
    struct Case {
        const char* what;
        std::string_view head;
        DumpKind kind;
        std::uint32_t version, flags;
    };
    using namespace std::string_view_literals;
    // In the two-byte case, 0x8A gives the low seven bits 0x0A with its continuation bit set and
    // 0x01 adds 1 << 7, so flags are 0x8A; a head starting with the escape byte but not a whole
    // LuaJIT header is malformed, while source text or nothing is text.
    const Case cases[] = {
        {"GC64, stripped", "\x1bLJ\x02\x0a\x00"sv, DumpKind::bytecode, 2, 0x0A},
        {"32-bit frames, debug information", "\x1bLJ\x02\x00"sv, DumpKind::bytecode, 2, 0},
        {"flags in two LEB128 bytes", "\x1bLJ\x01\x8a\x01"sv, DumpKind::bytecode, 1, 0x8A},
        {"flags cut inside their LEB128", "\x1bLJ\x02\x80"sv, DumpKind::malformed, 0, 0},
        {"LEB128 longer than 5 bytes", "\x1bLJ\x02\x80\x80\x80\x80\x80\x01"sv, DumpKind::malformed, 0, 0},
        {"cut before the flags", "\x1bLJ\x02"sv, DumpKind::malformed, 0, 0},
        {"another signature", "\x1bLua\x51"sv, DumpKind::malformed, 0, 0},
        {"source text", "print(1)"sv, DumpKind::text, 0, 0},
        {"nothing", ""sv, DumpKind::text, 0, 0},
    };
    for (const auto& c : cases) {
        File head(c.head.begin(), c.head.end());
        DumpHeader h = read_dump_header(head);
        EXPECT_EQ(h.kind, c.kind) << c.what;
        // Version and flags are compared only for bytecode; their values for other kinds are not
        // tested.
        if (c.kind == DumpKind::bytecode) {
            EXPECT_EQ(h.version, c.version) << c.what;
            EXPECT_EQ(h.flags, c.flags) << c.what;
        }
    }
}

TEST(ChunkFacts, InflatingTellsLengthAndHead)
{
    // The sample's first chunk inflates to 91 bytes whose first five are the LuaJIT signature,
    // version 1 and flags 02.
    ChunkFacts one = inflate_chunk_facts(sample_chunk_1);
    ASSERT_TRUE(one.inflated);
    EXPECT_EQ(one.inflated_size, 91u);
    // Only the first 16 inflated bytes are kept as the head, however long the output.
    ASSERT_EQ(one.head_size, 16u);
    EXPECT_EQ(File(one.head.begin(), one.head.begin() + 5), File({0x1B, 0x4C, 0x4A, 0x01, 0x02}));
    EXPECT_EQ(inflate_chunk_facts(sample_chunk_2).inflated_size, 52u);

    // Longer than one block of output, shorter than the head: both counted.
    File big(300000);
    for (std::size_t i = 0; i < big.size(); i++)
        big[i] = std::uint8_t(i * 7 / 3);
    // compressBound gives the largest stream compress2 can write, so size goes in as the buffer's
    // room and comes back as the bytes written.
    uLongf size = compressBound(big.size());
    File compressed(size);
    ASSERT_EQ(compress2(compressed.data(), &size, big.data(), big.size(), 9), Z_OK);
    compressed.resize(size);
    ChunkFacts large = inflate_chunk_facts(compressed);
    EXPECT_TRUE(large.inflated);
    EXPECT_EQ(large.inflated_size, big.size());
    EXPECT_EQ(File(large.head.begin(), large.head.end()), File(big.begin(), big.begin() + 16));

    uLongf tiny_size = 64;
    File tiny(tiny_size);
    ASSERT_EQ(compress2(tiny.data(), &tiny_size, reinterpret_cast<const Bytef*>("ab"), 2, 9), Z_OK);
    tiny.resize(tiny_size);
    ChunkFacts two = inflate_chunk_facts(tiny);
    EXPECT_TRUE(two.inflated);
    // With only 2 inflated bytes, the head holds 2 rather than 16.
    EXPECT_EQ(two.head_size, 2u);
}

// The listing tells a library chunk as the runtime does: by the inflated
// bytes' first pe::header_read_size bytes.
TEST(ChunkFacts, ALibraryIsToldAsTheRuntimeTellsIt)
{
    struct Case {
        const char* what;
        std::size_t size;
        // With 0, neither the pointer at 0x3C nor the "PE" bytes are written.
        std::size_t pe_signature_at;  // 0: none
        bool library;
    };
    const Case cases[] = {
        {"a DOS header leading to a PE signature", 0x200, 0x80, true},
        {"a DOS header and no PE signature", 0x200, 0, false},
        {"a PE signature beyond the bytes the runtime reads", 0x2000, 0x1100, false},
    };
    // Checks with EXPECT_EQ because ASSERT_* macros return void and cannot be used in a lambda
    // that returns File.
    auto deflated = [](const File& bytes) {
        uLongf size = compressBound(bytes.size());
        File chunk(size);
        EXPECT_EQ(compress2(chunk.data(), &size, bytes.data(), bytes.size(), 9), Z_OK);
        chunk.resize(size);
        return chunk;
    };
    for (const auto& c : cases) {
        File bytes(c.size, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        if (c.pe_signature_at != 0) {
            le::store_u32(bytes, 0x3C, static_cast<std::uint32_t>(c.pe_signature_at));
            bytes[c.pe_signature_at] = 'P';
            bytes[c.pe_signature_at + 1] = 'E';
        }
        const ChunkFacts facts = inflate_chunk_facts(deflated(bytes));
        ASSERT_TRUE(facts.inflated) << c.what;
        EXPECT_EQ(facts.library, c.library) << c.what;
        // is_library on the raw bytes must agree with the listing's verdict on the inflated chunk.
        EXPECT_EQ(is_library(bytes), c.library) << c.what;
    }
    // Seven ELF identification bytes (magic, 64-bit class, little-endian, version 1) are enough to
    // count as a library.
    EXPECT_TRUE(inflate_chunk_facts(deflated({0x7F, 'E', 'L', 'F', 2, 1, 1})).library);
    EXPECT_FALSE(inflate_chunk_facts(sample_chunk_1).library);
}

TEST(ChunkFacts, StreamsTheRuntimeRefusesDoNotInflate)
{
    struct Case {
        const char* what;
        File chunk;
        bool inflated;
    };
    // Copies sample_chunk_1 and replaces one byte, leaving the rest of the stream as it was.
    auto changed = [](std::size_t at, std::uint8_t value) {
        File f = sample_chunk_1;
        f[at] = value;
        return f;
    };
    File trailing = sample_chunk_2;
    trailing.push_back(0x55);
    // Byte 84 is the last of sample_chunk_1's 85 bytes, inside the Adler-32 that ends a zlib
    // stream; dropping the first two bytes strips the zlib header and leaves raw deflate data.
    const Case cases[] = {
        {"damaged deflate data", changed(20, 0xFF), false},
        {"wrong Adler-32", changed(84, 0x48), false},
        {"wrong header check", changed(1, 0xDB), false},
        {"cut before its end", File(sample_chunk_1.begin(), sample_chunk_1.end() - 5), false},
        {"raw deflate data", File(sample_chunk_1.begin() + 2, sample_chunk_1.end()), false},
        {"empty", File{}, false},
        {"bytes behind the Adler-32, left alone as the runtime does", trailing, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inflate_chunk_facts(c.chunk).inflated, c.inflated) << c.what;
}

TEST(ListProgram, TheSampleBehindEachKindOfBase)
{
    struct Case {
        const char* what;
        File head;
        const char* base_line;
        const char* fits;
        std::string err;
    };
    // Both sample chunks are dumps of 32-bit frames, so a GC64 base refuses each, and the message
    // is prefixed with the entry's index and name.
    const std::string refused = "cannot load incompatible bytecode: 32-bit frames in a base of GC64 frames\r\n";
    const Case cases[] = {
        {"any file", bytes("BASE"), "Base: other (no PE or ELF header), frame layout unknown\r\n", "?", ""},
        {"32-bit Windows", pe_head(0x14C, 3), "Base: Windows i686 console program, 32-bit frames\r\n", "yes",
         ""},
        {"64-bit Windows", pe_head(0x8664, 2, true),
         "Base: Windows x86-64 windowed program, GC64 frames\r\n", "no",
         "Entry 0 (1): " + refused + "Entry 1 (2): " + refused},
        {"Linux x86-64", elf_head(2, false, 62), "Base: ELF x86-64, GC64 frames\r\n", "no",
         "Entry 0 (1): " + refused + "Entry 1 (2): " + refused},
    };
    for (const auto& c : cases) {
        // Each case puts the same payload behind a different head, so only the Base line, the Fits
        // column and the errors change.
        Listed l = list(sample_program(c.head));
        EXPECT_EQ(l.out, "File: app, 31930 bytes\r\n" + std::string(c.base_line) + "Signed: no\r\n" +
                             sample_payload_line + table_head + sample_row(0, c.fits) +
                             sample_row(1, c.fits))
            << c.what;
        EXPECT_EQ(l.err, c.err) << c.what;
        // The status is 1 exactly when an entry is refused; the unknown base, whose fit is "?",
        // still gives 0.
        EXPECT_EQ(l.status, c.err.empty() ? 0 : 1) << c.what;
    }
}

TEST(ListProgram, ASignedProgramIsReadUpToItsCertificateTable)
{
    for (bool plus : {false, true}) {
        File f = sample_program(pe_head(plus ? 0x8664 : 0x14C, 3, plus));
        // 31930 + 6 = 31936, a multiple of 8, where the certificate table then starts.
        f.insert(f.end(), 6, 0);  // aligns the table to 8 bytes
        const auto table = static_cast<std::uint32_t>(f.size());
        // The certificate directory entry gets the table's file offset and size; the 1200 table
        // bytes appended below grow the file to 33136.
        le::store_u32(f, security_entry(plus), table);
        le::store_u32(f, security_entry(plus) + 4, 1200);
        f.insert(f.end(), 1200, 0x30);
        // The Payload line and rows match the unsigned sample's, so the padding and the table
        // behind the trailer do not disturb finding it.
        Listed l = list(f);
        const char* fits = plus ? "no" : "yes";
        EXPECT_EQ(l.out, "File: app, 33136 bytes\r\n" +
                             std::string(plus ? "Base: Windows x86-64 console program, GC64 frames\r\n"
                                              : "Base: Windows i686 console program, 32-bit frames\r\n") +
                             "Signed: yes, certificate table of 1200 bytes at offset 31936\r\n" +
                             sample_payload_line + table_head + sample_row(0, fits) + sample_row(1, fits));
        // The PE32+ base uses GC64 frames, so both 32-bit chunks are refused and the status is 1.
        EXPECT_EQ(l.status, plus ? 1 : 0);
    }
}

TEST(ListProgram, EachFaultGetsItsMessageInTheRuntimesWords)
{
    const File good = sample_program(pe_head(0x14C, 3));
    // The directory follows both chunks, 85 + 57 = 142 bytes after the base.
    const std::size_t directory = sample_base_size + 142;
    // The trailer is the file's last 24 bytes; directory_offset is at its offset 0 and entry_count
    // at 8.
    const std::size_t trailer = good.size() - 24;
    // Applies change to a copy, so each case starts from the untouched program.
    auto changed = [&](auto change) {
        File f = good;
        change(f);
        return f;
    };
    const std::string head = "Base: Windows i686 console program, 32-bit frames\r\nSigned: no\r\n";
    // Blank cells from the inflated size through Fits, for an entry whose chunk could not be read
    // or inflated.
    const std::string no_chunk = "         -        -      -  -         -       -     ";
    struct Case {
        const char* what;
        File file;
        std::string out_tail;  // behind the File line and head
        std::string err;
    };
    // Entry 1's 10-byte record starts at directory + 10, chunk offset first; 31930 - 56 = 31874
    // puts its 57 bytes one past the end. With entry 0 at 0x80000000, the Payload line starts at
    // entry 1's 31829. A directory offset of 40000 lies beyond the 31930-byte file, and a count of
    // 3 does not fit the 20-byte directory.
    const Case cases[] = {
        {"a damaged chunk", changed([](File& f) { f[sample_base_size + 85 + 30] ^= 0x55; }),
         sample_payload_line + table_head + sample_row(0, "yes") + "1       31829          57  " + no_chunk +
             "2\r\n",
         "Entry 1 (2): Error during data decompression\r\n"},
        {"a chunk behind the end of the file",
         changed([&](File& f) { le::store_u32(f, directory + 10, 31930 - 56); }),
         "Payload: from offset 31744, 2 entries, directory of 20 bytes at offset 31886\r\n" + table_head +
             sample_row(0, "yes") + "1       31874          57  " + no_chunk + "2\r\n",
         "Entry 1 (2): Unable to read into the executable file\r\n"},
        {"a chunk offset the runtime cannot seek to",
         changed([&](File& f) { le::store_u32(f, directory, 0x80000000u); }),
         "Payload: from offset 31829, 2 entries, directory of 20 bytes at offset 31886\r\n" + table_head +
             "0  2147483648          85  " + no_chunk + "1\r\n" + sample_row(1, "yes"),
         "Entry 0 (1): Unable to read into the executable file\r\n"},
        {"a directory outside the file", changed([&](File& f) { le::store_u32(f, trailer, 40000); }), "",
         "Invalid executable ! corrupted module directory\r\n"},
        {"a directory that contradicts itself", changed([&](File& f) { le::store_u32(f, trailer + 8, 3); }), "",
         "Invalid executable ! corrupted module directory\r\n"},
        {"a wrong magic", changed([&](File& f) { f[good.size() - 1] = 'R'; }), "",
         "Invalid executable ! magic is 0x526F6C626D657A00 and should be 0x726F6C626D657A00 or number of "
         "scripts embedded <1 (2)\r\n"},
        {"no entry", changed([&](File& f) { le::store_u32(f, trailer + 8, 0); }), "",
         "Invalid executable ! magic is 0x726F6C626D657A00 and should be 0x726F6C626D657A00 or number of "
         "scripts embedded <1 (0)\r\n"},
        // Cut 10 bytes short, the file ends in entry 1's last 10 bytes and
        // the trailer's first 14: 55 7C 00 00 39 00 80 00 32 00 | 8E 7C 00 00
        // 14 00 00 00 02 00 00 00 00 00. Read as a trailer: entry_count
        // 32 00 8E 7C, magic 00 00 02 00 00 00 00 00.
        {"a truncated file", File(good.begin(), good.end() - 10), "",
         "Invalid executable ! magic is 0x0000000000020000 and should be 0x726F6C626D657A00 or number of "
         "scripts embedded <1 (2089680946)\r\n"},
    };
    for (const auto& c : cases) {
        // The File, Base and Signed lines come before any payload fault, so every case starts with
        // them.
        Listed l = list(c.file);
        EXPECT_EQ(l.out, "File: app, " + std::to_string(c.file.size()) + " bytes\r\n" + head + c.out_tail)
            << c.what;
        EXPECT_EQ(l.err, c.err) << c.what;
        // Any fault, even one bad entry among good ones, gives status 1.
        EXPECT_EQ(l.status, 1) << c.what;
    }
}

TEST(ListProgram, FilesTooShortForATrailer)
{
    // Each size is below the 24-byte trailer, 23 being one byte short; the 'x' bytes carry no PE
    // or ELF header either.
    for (std::size_t size : {0, 1, 23}) {
        Listed l = list(File(size, 'x'), "tiny");
        EXPECT_EQ(l.out, "File: tiny, " + std::to_string(size) +
                             " bytes\r\nBase: other (no PE or ELF header), frame layout unknown\r\nSigned: no\r\n");
        EXPECT_EQ(l.err, "Invalid executable ! " + std::to_string(size) + " bytes hold no payload trailer\r\n");
        EXPECT_EQ(l.status, 1);
    }
}

// Entries laid out by hand: the main script, a package's init script and
// its extra init name, a second package of the same name whose init name
// points elsewhere, and a name with control bytes.
TEST(ListProgram, InitNamesAreMarkedWithTheEntryWhoseChunkTheyShare)
{
    // Built by hand rather than with sample_program, so the directory can list nine entries over
    // the sample's two chunks.
    File f = pe_head(0x14C, 3);
    f.resize(sample_base_size, 0xCC);
    f.insert(f.end(), sample_chunk_1.begin(), sample_chunk_1.end());
    f.insert(f.end(), sample_chunk_2.begin(), sample_chunk_2.end());
    using Entry = ListedEntry;
    // 0x7C00 = 31744, where the base ends, holds the first chunk's 85 bytes; 0x7C55 = 31829 holds
    // the second's 57.
    const Entry entries[] = {
        {0x7C00, 85, "main"}, {0x7C55, 57, "pkg.init"}, {0x7C00, 85, "pkg.init"},
        {0x7C55, 57, "pkg"},  {0x7C00, 85, "pkg"},      {0x7C55, 57, "pkg.init.init"},
        {0x7C00, 85, "main"}, {0x7C55, 57, std::string("a\x1b[2Jb\x7f", 7)}, {0x7C55, 57, "pkg.init"},
    };
    // The directory lands at 31886 behind the chunks; its size depends on the names, so the
    // Payload line takes it from append_directory.
    const std::size_t directory_size = append_directory(f, entries);

    // As the expected rows show, a name is marked when an earlier entry named that name plus
    // ".init" has the same chunk: entry 3 matches #1, entry 4 matches #2 by the other chunk, and
    // entry 8 matches #5; the repeated "main" in entry 6 stays plain.
    Listed l = list(f);
    const std::string one = "       31744          85          91        1   0x02  stripped  32-bit  yes   ";
    const std::string two = "       31829          57          52        1   0x02  stripped  32-bit  yes   ";
    // Control bytes in a name are printed as upper-case \x escapes, so entry 7's raw ESC and DEL
    // never reach the output.
    EXPECT_EQ(l.out, "File: app, " + std::to_string(f.size()) +
                         " bytes\r\nBase: Windows i686 console program, 32-bit frames\r\nSigned: no\r\n"
                         "Payload: from offset 31744, 9 entries, directory of " +
                         std::to_string(directory_size) + " bytes at offset 31886\r\n" + table_head +
                         "0" + one + "main\r\n" +
                         "1" + two + "pkg.init\r\n" +
                         "2" + one + "pkg.init\r\n" +
                         "3" + two + "pkg (init name, chunk of #1)\r\n" +
                         "4" + one + "pkg (init name, chunk of #2)\r\n" +
                         "5" + two + "pkg.init.init\r\n" +
                         "6" + one + "main\r\n" +
                         "7" + two + "a\\x1B[2Jb\\x7F\r\n" +
                         "8" + two + "pkg.init (init name, chunk of #5)\r\n");
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.status, 0);
}

TEST(ListProgram, EachWindowsDllShowsHowTheProgramLoadsIt)
{
    // A DLL that imports another (by its name in other case), the DLL it
    // imports, which opens no module, a plain one and one with a
    // thread-local variable, behind a Windows i686 base; the imported one
    // is entered again under its lower-case file name.
    auto dll = [](std::vector<std::string> exports, std::vector<std::string> imports, int tls) {
        // Each DLL exports the given names and imports one function, "f", from each listed
        // library; tls_template is handed to the fixture as given.
        fixture::PeDll d;
        d.exports = std::move(exports);
        for (const auto& library : imports)
            d.imports.push_back({library, {"f"}});
        d.tls_template = tls;
        return fixture::make_pe_dll(d);
    };
    // "a" imports B.DLL in upper case, which the listing still ties to entry "b"; "b" imports only
    // KERNEL32.dll and exports no luaopen_ function.
    const File libraries[] = {dll({"luaopen_a"}, {"lua51.dll", "B.DLL"}, -1), dll({"b_value"}, {"KERNEL32.dll"}, -1),
                              dll({"luaopen_plain"}, {"lua51.dll"}, 4), dll({"luaopen_tls"}, {"lua51.dll"}, 8)};
    File f = pe_head(0x14C, 3);
    f.resize(sample_base_size, 0xCC);
    using Entry = ListedEntry;
    std::vector<Entry> entries = {{0x7C00, 85, "main"}};
    f.insert(f.end(), sample_chunk_1.begin(), sample_chunk_1.end());
    // Each DLL is deflated and placed right behind the previous chunk; its entry takes the file
    // offset before the insert and the compressed size.
    for (std::size_t i = 0; i < 4; i++) {
        uLongf size = compressBound(libraries[i].size());
        File chunk(size);
        ASSERT_EQ(compress2(chunk.data(), &size, libraries[i].data(), libraries[i].size(), 9), Z_OK);
        entries.push_back({static_cast<std::uint32_t>(f.size()), static_cast<std::uint32_t>(size),
                           std::vector<std::string>{"a", "b", "plain", "tls"}[i]});
        // Only the size bytes compress2 wrote are copied, not the whole compressBound buffer.
        f.insert(f.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size));
    }
    // entries[2] is "b"; "b.dll" reuses its chunk, and the expected row marks it as a DLL name of
    // #2.
    entries.push_back({entries[2].offset, entries[2].size, "b.dll"});
    append_directory(f, entries);

    Listed l = list(f);
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.status, 0);
    const std::string kind = "(C module: Windows i686 DLL; ";
    // The loader column: "a" and "b" go through the system loader as a chain of DLLs, "tls" for
    // its thread-local variables, and "plain" is loaded from memory.
    const std::vector<std::string> modules = {
        "main",
        "a " + kind + "luaopen_a; system loader: in a chain of DLLs)",
        "b " + kind + "opens no module, needed by a; system loader: in a chain of DLLs)",
        "plain " + kind + "luaopen_plain; memory)",
        "tls " + kind + "luaopen_tls; system loader: has thread-local variables)",
        "b.dll (DLL name, chunk of #2)",
    };
    for (std::size_t i = 0; i < entries.size(); i++) {
        // Rows are found by index, two spaces and the offset right-aligned in 10 columns, since
        // the compressed sizes of the DLL chunks are not known in advance.
        std::string row = std::to_string(i) + "  " + std::string(10 - std::to_string(entries[i].offset).size(), ' ') +
                          std::to_string(entries[i].offset);
        // DLL rows expect an inflated size of 4096 and dashes in the version, flags, debug and
        // frame columns.
        const std::string tail = (i == 0 ? "          91        1   0x02  stripped  32-bit  yes   "
                                         : "        4096        -      -  -         -       yes   ") +
                                 modules[i] + "\r\n";
        const std::size_t at = l.out.find(row);
        ASSERT_NE(at, std::string::npos) << row << "\n" << l.out;
        // The row ends at the next CR LF, and the + 2 keeps that line ending so the tail can end
        // with it.
        const std::size_t end = l.out.find("\r\n", at) + 2;
        EXPECT_TRUE(l.out.substr(at, end - at).ends_with(tail)) << l.out.substr(at, end - at) << "\n" << tail;
    }
}
