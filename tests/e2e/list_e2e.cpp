// zemblor --list PROGRAM: a built program read without running it, by the
// packer of every host this suite reaches, for the programs of every
// target it reaches. The expected listing is made from what the test knows
// of each program: the stub it was packed behind, the payload as the
// test's own reader finds it, each chunk inflated by zlib.
#include "harness.hpp"

#include <cinttypes>
#include <cstdio>

namespace {

// Reads a little-endian 16-bit value from two bytes; the bytes 0x4C 0x01 give 0x014C. at() throws
// when either byte lies past the end, so a short header makes the test fail instead of reading
// beyond the buffer.
int le16(const Bytes& b, std::size_t at)
{
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

// What the test knows of a stub: how the listing names it, and whether its
// engine has GC64 frames (every engine but the 32-bit Windows one).
struct BaseFacts {
    // The text that follows "Base: " in the listing.
    std::string kind;
    // Chooses the flags byte expected at offset 4 of each dump (0x0A or 0x02) and the Frames
    // column (GC64 or 32-bit).
    bool gc64 = true;
};

// Only the first 512 bytes are read, which is enough for the PE or ELF header fields used below. A
// console or windowed program is told apart by the file's name, not by its header.
BaseFacts base_facts(const fs::path& stub)
{
    Bytes head = read_file(stub).substr(0, 512);
    const bool windowed = stub.filename().string().find("windowed") != std::string::npos;
    if (head.compare(0, 2, "MZ") == 0) {
        // The 32-bit value at 0x3C is the PE header's offset. Four bytes past it, after the
        // "PE\0\0" signature, is the machine field, where 0x14C means i686 and any other value is
        // read as x86-64.
        const bool i686 = le16(head, le32(head, 0x3C) + 4) == 0x14C;
        return {std::string("Windows ") + (i686 ? "i686" : "x86-64") +
                    (windowed ? " windowed program" : " console program") + ", " +
                    (i686 ? "32-bit frames" : "GC64 frames"),
                !i686};
    }
    // The ELF e_machine field is at offset 18. 183 names aarch64 and 62 names x86-64; any other
    // value is shown as "?", and every ELF stub counts as GC64.
    const int machine = le16(head, 18);
    return {std::string("ELF ") + (machine == 183 ? "aarch64" : machine == 62 ? "x86-64" : "?") +
                ", GC64 frames",
            true};
}

// The signature line: a certificate table named by the security directory
// (data directory 4) and ending the file, or none.
std::string signature_line(const Bytes& program)
{
    // A file that is not PE (an ELF stub, or no program at all) always gets the unsigned line.
    if (program.compare(0, 2, "MZ") != 0)
        return "Signed: no\r\n";
    // The optional header starts 24 bytes past the PE header's offset: 4 bytes of signature plus
    // the 20-byte file header.
    std::size_t optional = le32(program, 0x3C) + 24;
    // The magic 0x20B (PE32+) puts the data directories 112 bytes into the optional header, and
    // PE32 puts them at 96. Entry 4 of 8 bytes each is the security directory. With the PE header
    // at 0x80 and PE32+, the entry is at 0x98 + 112 + 32 = 0x128.
    std::size_t entry = optional + (le16(program, optional) == 0x20B ? 112 : 96) + 4 * 8;
    std::uint32_t offset = le32(program, entry), size = le32(program, entry + 4);
    // A table counts only when it ends exactly at the file's end. The offset is widened to 64 bits
    // so that offset + size cannot wrap around and match by chance.
    if (size == 0 || std::uint64_t(offset) + size != program.size())
        return "Signed: no\r\n";
    return "Signed: yes, certificate table of " + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + "\r\n";
}

// Builds one row of the table. The number columns are right-aligned and the text columns
// left-aligned to the widths of table_head, and each row ends in CRLF as the listing does.
std::string row(const std::string& number, const std::string& offset, const std::string& compressed,
                const std::string& inflated, const std::string& version, const std::string& flags,
                const std::string& debug, const std::string& frames, const std::string& fits,
                const std::string& module)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s  %10s  %10s  %10s  %7s  %5s  %-8s  %-6s  %-4s  ", number.c_str(),
                  offset.c_str(), compressed.c_str(), inflated.c_str(), version.c_str(), flags.c_str(),
                  debug.c_str(), frames.c_str(), fits.c_str());
    // The module name is appended after the fixed-width part, so a long name is never cut by the
    // 256-byte buffer.
    return line + module + "\r\n";
}

const std::string table_head =
    "#      Offset  Compressed    Inflated  Version  Flags  Debug     Frames  Fits  Module\r\n";

// The program without its certificate table and the up to 7 zero bytes
// that align it: the part that ends in the trailer.
Bytes unsigned_part(const Bytes& program)
{
    // Reuses the signature line to find where the table starts: its last word is the table's
    // offset.
    std::string line = signature_line(program);
    if (line == "Signed: no\r\n")
        return program;
    // rfind(' ') + 1 points at the offset's digits, and stoul stops at the "\r\n". For "... at
    // offset 40960\r\n" end is 40960.
    std::size_t end = std::stoul(line.substr(line.rfind(' ') + 1));
    // Drops at most 7 zero bytes of alignment before the table. end > 0 keeps the loop inside the
    // buffer.
    for (int zeros = 0; zeros < 7 && end > 0 && program[end - 1] == '\0'; zeros++)
        end--;
    return program.substr(0, end);
}

// main requires lib.more and pkg. pkg is found as pkg/init.lua, which gives the listing its fourth
// entry, "pkg", on the same chunk as pkg.init.
const char* const main_script = "local more = require('lib.more')\nprint(more.word, require('pkg').name)\n";
const char* const more_module = "return { word = 'more' }\n";
const char* const pkg_module = "return { name = 'pkg' }\n";

// Each test starts from a folder holding the three scripts, packs them itself, and compares
// zemblor's listing with one built from the packed bytes.
class ListProgram : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        write("main.lua", main_script);
        write("lib/more.lua", more_module);
        write("pkg/init.lua", pkg_module);
    }

    // The listing of program (a file of the test's folder), shown under
    // name, of a program packed from main.lua, lib/more.lua and
    // pkg/init.lua behind a stub of these facts, with its dumps stripped:
    // the notes of damaged entries replace their columns.
    std::string expected_listing(const std::string& name, const Bytes& program, const BaseFacts& base,
                                 std::size_t damaged = SIZE_MAX)
    {
        // The payload is read from the unsigned part, so that a certificate table after the
        // trailer does not hide it. The three scripts plus the init alias make 4 entries.
        ReadPayload payload = read_payload(unsigned_part(program));
        EXPECT_EQ(payload.entry_count, 4u);
        // "Payload: from offset" is the lowest of the chunk offsets and the directory's offset,
        // that is, where the payload's first byte sits.
        std::uint32_t start = payload.directory_offset;
        for (const auto& e : payload.entries)
            start = std::min(start, e.chunk_offset);
        std::string listing = "File: " + name + ", " + std::to_string(program.size()) + " bytes\r\n" +
                              "Base: " + base.kind + "\r\n" + signature_line(program) + "Payload: from offset " +
                              std::to_string(start) + ", 4 entries, directory of " +
                              std::to_string(payload.directory_size) + " bytes at offset " +
                              std::to_string(payload.directory_offset) + "\r\n" + table_head;
        // The fourth label is only for display. In the payload that entry is named just "pkg", and
        // it points at the chunk of entry 2.
        const char* const modules[] = {"main", "lib.more", "pkg.init", "pkg (init name, chunk of #2)"};
        const char flags = base.gc64 ? 0x0A : 0x02;  // stripped, and the base's frame layout
        for (std::size_t i = 0; i < payload.entries.size() && i < 4; i++) {
            const ReadEntry& e = payload.entries[i];
            // Names are stored with a trailing NUL. For entry 3 only the first three characters of
            // its label ("pkg") are expected.
            EXPECT_EQ(e.name, std::string(modules[i]).substr(0, i == 3 ? 3 : std::string::npos) + '\0');
            auto dump = inflate_stream(program.substr(e.chunk_offset, e.chunk_size));
            // Entry 3 shares entry 2's chunk, so damaging entry 2 loses both. A lost row keeps its
            // offset and compressed size and shows "-" in every column that needs the inflated
            // dump.
            const bool lost = i == damaged || (i == 3 && damaged == 2);
            if (lost) {
                listing += row(std::to_string(i), std::to_string(e.chunk_offset), std::to_string(e.chunk_size), "-",
                               "-", "-", "-", "-", "-", modules[i]);
                continue;
            }
            EXPECT_TRUE(dump) << modules[i];
            if (!dump)
                continue;
            // "\x1bLJ" is the signature of a LuaJIT bytecode dump.
            EXPECT_EQ(dump->substr(0, 3), "\x1bLJ");
            EXPECT_EQ((*dump)[4], flags) << modules[i];
            // Fits is always "yes" here, because each program was packed for the very stub it is
            // listed with.
            listing += row(std::to_string(i), std::to_string(e.chunk_offset), std::to_string(e.chunk_size),
                           std::to_string(dump->size()), std::to_string(version()),
                           base.gc64 ? "0x0A" : "0x02", "stripped", base.gc64 ? "GC64" : "32-bit", "yes",
                           modules[i]);
        }
        return listing;
    }

    // The dump format version of the target's engine.
    int version()
    {
        // A value of 0 means the version has not been read yet. The engine is asked once per test,
        // and -1 stands for a dump too short to hold a version byte.
        if (dump_version == 0) {
            Bytes dump = engine_dump("lib/more.lua", true);
            // The version is the byte right after the three-byte "\x1bLJ" signature.
            dump_version = dump.size() > 3 ? static_cast<unsigned char>(dump[3]) : -1;
        }
        return dump_version;
    }

    // zemblor --list with a packer run natively (the Linux one) or the
    // target's, in the test's folder.
    RunResult list_with(const fs::path& dist, bool native, const std::string& program)
    {
        RunOptions options;
        options.cwd = dir;
        // The native Linux packer has no executable suffix; the target's packer takes the name
        // exe() gives it.
        std::string packer = (dist / (native ? "zemblor" : exe("zemblor"))).string();
        return run({packer, "-q", "--list", program}, options, native);
    }

    RunResult native(const std::vector<std::string>& argv)
    {
        RunOptions options;
        options.cwd = dir;
        return run(argv, options, true);
    }

    // Cache for version(); 0 until first asked.
    int dump_version = 0;
};

// This order fixes the entry numbers: main is 0, lib.more is 1 and pkg.init is 2.
const std::vector<std::string> scripts = {"main.lua", "lib/more.lua", "pkg/init.lua"};

// The console runtime's message for a trailer it refuses, from the last
// 24 bytes of a file.
std::string invalid_message(const Bytes& file)
{
    // The trailer is the file's last 24 bytes. The file must be at least 24 bytes long, or substr
    // throws.
    Bytes trailer = file.substr(file.size() - 24);
    std::uint64_t magic = 0;
    // The magic is bytes 16 to 23 of the trailer, read little-endian by shifting in from the
    // highest byte down. The script count is the 32-bit value at byte 8.
    for (int i = 7; i >= 0; i--)
        magic = magic << 8 | static_cast<unsigned char>(trailer[16 + i]);
    char message[200];
    std::snprintf(message, sizeof message,
                  "Invalid executable ! magic is 0x%016" PRIX64
                  " and should be 0x726F6C626D657A00 or number of scripts embedded <1 (%d)\r\n",
                  magic, static_cast<int>(le32(trailer, 8)));
    return message;
}

}  // namespace

TEST_F(ListProgram, AProgramOfEachStubIsListed)
{
    // A run without -q prints this banner before the listing, and the third case below expects it.
    const std::string banner = zemblor({"-v"}).out;
    ASSERT_NE(banner, "");
    for (const char* stub : {"runtime-console", "runtime-windowed"}) {
        SCOPED_TRACE(stub);
        pack(stub, exe("app"), scripts);
        const std::string listing =
            expected_listing(exe("app"), read(exe("app")), base_facts(target().program(stub)));
        struct Case {
            std::vector<std::string> args;
            std::string banner;
        };
        const Case cases[] = {
            {{"-q", "--list", exe("app")}, ""},
            {{"-q", "--list=" + exe("app")}, ""},
            {{"--list", exe("app")}, banner},
            // Options after it are not looked at: nothing is packed.
            {{"-q", "--list", exe("app"), "-o", "other", "main.lua"}, ""},
        };
        for (const auto& c : cases) {
            RunResult r = zemblor(c.args);
            EXPECT_EQ(r.status, 0) << c.args[1];
            EXPECT_EQ(r.out, c.banner + text(listing)) << c.args[1];
            EXPECT_EQ(r.err, "") << c.args[1];
        }
        // "other" is never created, which shows that the options after --list were ignored.
        EXPECT_FALSE(exists("other"));
    }
}

TEST_F(ListProgram, FaultsAreReportedOneMessageEachWithStatus1)
{
    pack("runtime-console", exe("app"), scripts);
    const Bytes program = read(exe("app"));
    const BaseFacts base = base_facts(target().program("runtime-console"));
    // The console stub is unsigned, so the payload can be read from the whole file.
    const ReadPayload payload = read_payload(program);
    const ReadEntry& pkg = payload.entries.at(2);

    Bytes damaged = program;
    // Flipping bits in the middle of pkg.init's chunk makes zlib fail, which gives two errors
    // because entry 3 shares that chunk.
    damaged[pkg.chunk_offset + pkg.chunk_size / 2] ^= 0x55;
    // Cutting 5 bytes shifts the last 24 bytes. The expected message is computed from the same
    // shifted bytes the runtime reads.
    const Bytes truncated = program.substr(0, program.size() - 5);
    const Bytes no_program = "This is a note about the program, not a program.\n";
    Bytes directory_outside = program;
    // The trailer's first 32-bit field is set to the file's size, so that the directory it names
    // starts past the end.
    put_le32(directory_outside, program.size() - 24, static_cast<std::uint32_t>(program.size()));
    // A rejected file still gets its File, Base and Signed lines, but no Payload line or table.
    const std::string head_of = "Base: " + base.kind + "\r\nSigned: no\r\n";
    const std::string other_head = "Base: other (no PE or ELF header), frame layout unknown\r\nSigned: no\r\n";
    struct Case {
        const char* what;
        Bytes file;
        std::string out, err;
    };
    const Case cases[] = {
        {"a damaged chunk, shared by an init name", damaged, expected_listing("bad", damaged, base, 2),
         "Entry 2 (pkg.init): Error during data decompression\r\n"
         "Entry 3 (pkg): Error during data decompression\r\n"},
        {"a truncated file", truncated, "File: bad, " + std::to_string(truncated.size()) + " bytes\r\n" + head_of,
         invalid_message(truncated)},
        {"a directory outside the file", directory_outside,
         "File: bad, " + std::to_string(program.size()) + " bytes\r\n" + head_of,
         "Invalid executable ! corrupted module directory\r\n"},
        {"a file that is no program", no_program,
         "File: bad, " + std::to_string(no_program.size()) + " bytes\r\n" + other_head, invalid_message(no_program)},
    };
    for (const auto& c : cases) {
        write("bad", c.file);
        RunResult r = zemblor({"-q", "--list", "bad"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, text(c.out)) << c.what;
        EXPECT_EQ(r.err, text(c.err)) << c.what;
    }

    // "missing" does not exist and "lib" is a folder made in SetUp; each yields the same read
    // error.
    for (const char* unreadable : {"missing", "lib"}) {
        RunResult r = zemblor({"-q", "--list", unreadable});
        EXPECT_EQ(r.status, 1) << unreadable;
        EXPECT_EQ(r.out, "") << unreadable;
        EXPECT_EQ(r.err, text("Couldn't read program " + std::string(unreadable) + "\r\n")) << unreadable;
    }
    RunResult no_name = zemblor({"-q", "--list"});
    EXPECT_EQ(no_name.status, 1);
    EXPECT_EQ(no_name.err, text("Missing argument for option --list\r\n"));
}

// Dumps that do not fit the base: a program packed for a 32-bit Windows
// header whose machine is then changed to x86-64; for the arm64 packer,
// which has no 32-bit engine, the other way round.
TEST_F(ListProgram, DumpsOfTheWrongFrameLayoutDoNotFit)
{
    // The arm64 packer has no 32-bit engine. It therefore packs GC64 dumps for an x86-64 header
    // and relabels the header i686; other packers do the opposite.
    const bool gc64_packer = target().aarch64;
    // PE machine values stored little-endian: 0x8664 for x86-64, 0x014C for i686.
    const Bytes packed_for = gc64_packer ? Bytes("\x64\x86", 2) : Bytes("\x4c\x01", 2);
    const Bytes listed_as = gc64_packer ? Bytes("\x4c\x01", 2) : Bytes("\x64\x86", 2);
    // A minimal PE base: "MZ", the PE header at 0x80, its signature and machine field, and zeros
    // elsewhere. That is why the listing reports subsystem 0.
    Bytes head(512, '\0');
    head.replace(0, 2, "MZ");
    put_le32(head, 0x3C, 0x80);
    head.replace(0x80, 6, Bytes("PE\0\0", 4) + packed_for);
    write("base.bin", head);
    RunResult packed = zemblor({"-q", "-b", "base.bin", "-o", "app.bin", "lib/more.lua"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    Bytes program = read("app.bin");
    // The machine field is at 0x80 + 4. It is changed after packing, so the dumps no longer match
    // the frames the header implies.
    program.replace(0x84, 2, listed_as);
    write("app.bin", program);
    const ReadEntry e = read_payload(program).entries.at(0);
    auto dump = inflate_stream(program.substr(e.chunk_offset, e.chunk_size));
    ASSERT_TRUE(dump);

    const std::string base = gc64_packer ? "Windows i686 program of subsystem 0, 32-bit frames"
                                         : "Windows x86-64 program of subsystem 0, GC64 frames";
    const std::string frames = gc64_packer ? "GC64" : "32-bit";
    const std::string base_frames = gc64_packer ? "32-bit" : "GC64";
    RunResult r = zemblor({"-q", "--list", "app.bin"});
    EXPECT_EQ(r.status, 1);
    // The header is 512 bytes long, so the only chunk starts at 512, and the 17-byte directory
    // follows right after it.
    EXPECT_EQ(r.out, text("File: app.bin, " + std::to_string(program.size()) + " bytes\r\nBase: " + base +
                          "\r\nSigned: no\r\n"
                          "Payload: from offset 512, 1 entry, directory of 17 bytes at offset " +
                          std::to_string(e.chunk_offset + e.chunk_size) + "\r\n" + table_head +
                          row("0", "512", std::to_string(e.chunk_size), std::to_string(dump->size()),
                              std::to_string(version()), gc64_packer ? "0x0A" : "0x02", "stripped", frames,
                              "no", "lib.more")));
    // The mismatch sets Fits to "no", gives status 1 and one error line naming both layouts.
    EXPECT_EQ(r.err, text("Entry 0 (lib.more): cannot load incompatible bytecode: " + frames +
                          " frames in a base of " + base_frames + " frames\r\n"));
}

// Every packer this suite reaches lists the programs of every stub it
// reaches: the Linux packer natively, the Windows one through the launcher.
TEST_F(ListProgram, EveryHostListsEveryTargetsPrograms)
{
    const Target& t = target();
    struct Packer {
        std::string what;
        fs::path dist;
        bool native;
    };
    // The Linux packer is always tried; the Windows build's packer is tried only on Windows runs.
    std::vector<Packer> packers = {{"the Linux packer", t.linux_dist, true}};
    if (windows())
        packers.push_back({"this Windows build's packer", t.dist, false});
    // The Linux console stub is always listed, along with the windowed stub of each Windows build
    // given to the run and, on Windows, this build's console stub.
    std::vector<fs::path> stubs = {t.linux_dist / "runtime-console"};
    for (const fs::path& dist : {t.windows_i686_dist, t.windows_x86_64_dist})
        if (!dist.empty())
            stubs.push_back(dist / "runtime-windowed.exe");
    if (windows())
        stubs.push_back(t.dist / "runtime-console.exe");
    int n = 0;
    for (const auto& stub : stubs) {
        ASSERT_TRUE(fs::exists(stub)) << stub;
        std::string base = "stub" + std::to_string(n) + ".base";
        std::string out = "app" + std::to_string(n++);
        // The numbered names keep each copy apart, since copy_file throws when its target already
        // exists.
        fs::copy_file(stub, dir / base);
        // Packed by the Linux packer, which packs for every target.
        RunResult packed = native({(t.linux_dist / "zemblor").string(), "-q", "-b", base, "-o", out, "main.lua",
                                   "lib/more.lua", "pkg/init.lua"});
        ASSERT_EQ(packed.status, 0) << packed.err;
        const std::string listing = expected_listing(out, read(out), base_facts(stub));
        for (const auto& packer : packers) {
            SCOPED_TRACE(packer.what + " listing a program of " + stub.string());
            RunResult r = list_with(packer.dist, packer.native, out);
            EXPECT_EQ(r.status, 0) << r.err;
            // The native packer's output is compared as it stands, and the launched Windows
            // packer's output after text().
            EXPECT_EQ(r.out, packer.native ? listing : text(listing));
            EXPECT_EQ(r.err, "");
        }
    }
}

// A signed Windows program: the listing names its certificate table and
// reads the payload before it, on every host.
TEST_F(ListProgram, ASignedProgramIsListed)
{
    const Target& t = target();
    // Picks a Windows console stub: this build's on Windows, else the x86-64 build's, else the
    // i686 build's.
    fs::path stub = windows() ? t.program("runtime-console")
                    : !t.windows_x86_64_dist.empty() ? t.windows_x86_64_dist / "runtime-console.exe"
                    : !t.windows_i686_dist.empty() ? t.windows_i686_dist / "runtime-console.exe"
                                                   : fs::path();
    if (stub.empty())
        GTEST_SKIP() << "no Windows stub given to this run (the Windows suite lists signed programs)";
    fs::copy_file(stub, dir / "stub.base");
    RunResult packed = native({(t.linux_dist / "zemblor").string(), "-q", "-b", "stub.base", "-o", "app.exe",
                               "main.lua", "lib/more.lua", "pkg/init.lua"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // A throwaway self-signed certificate. osslsigncode then appends a certificate table to
    // app.exe.
    RunResult cert = native({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                             "-out", "cert.pem", "-days", "2", "-subj", "/CN=zemblor test"});
    ASSERT_EQ(cert.status, 0) << cert.err;
    RunResult sign = native({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in", "app.exe",
                             "-out", "signed.exe"});
    ASSERT_EQ(sign.status, 0) << sign.out << sign.err;
    const Bytes program = read("signed.exe");
    // The signed file must end in a table that signature_line recognises, or the listing under
    // test would be an unsigned one.
    ASSERT_NE(signature_line(program), "Signed: no\r\n");
    const std::string listing = expected_listing("signed.exe", program, base_facts(stub));
    // The payload is still whole once the table and its padding are removed.
    EXPECT_EQ(read_payload(unsigned_part(program)).entries.size(), 4u);

    // The Linux packer lists the signed program natively on every host; the Windows packer does
    // the same on Windows runs.
    RunResult linux_listed = list_with(t.linux_dist, true, "signed.exe");
    EXPECT_EQ(linux_listed.status, 0) << linux_listed.err;
    EXPECT_EQ(linux_listed.out, listing);
    EXPECT_EQ(linux_listed.err, "");
    if (windows()) {
        RunResult r = zemblor({"-q", "--list", "signed.exe"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text(listing));
        EXPECT_EQ(r.err, "");
    }
}
