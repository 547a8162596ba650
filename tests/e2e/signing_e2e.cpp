// Signed Windows programs: signing (osslsigncode, with a certificate made
// here by openssl) appends a certificate table behind the payload and names
// it in the PE header's security directory; the runtime then finds its
// payload before the table. A signed base is packed into an unsigned
// program, ready to be signed with its scripts.
#include "harness.hpp"

#include <cstdio>

namespace {

int le16(const Bytes& b, std::size_t at)
{
    // Reads an unsigned little-endian 16-bit value at offset at, low byte first; b.at throws when
    // either byte lies past the end. Example: bytes 0x0B 0x02 give 0x020B.
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

// File offset of the security directory entry (data directory 4).
std::size_t security_entry(const Bytes& program)
{
    // The 32-bit value at 0x3C is the offset of the PE signature; its 4 bytes plus the 20-byte
    // file header put the optional header 24 bytes further on.
    std::size_t optional = le32(program, 0x3C) + 24;
    // Magic 0x20B (PE32+) puts the data directories 112 bytes into the optional header, otherwise
    // 96; each directory is 8 bytes, so entry 4 lies 32 bytes further. Example: PE signature at
    // 0x80, PE32+: 0x98 + 112 + 32 = 0x128.
    return optional + (le16(program, optional) == 0x20B ? 112 : 96) + 4 * 8;
}

// The value of the line of osslsigncode's report that starts with label:
// the text behind its colon, without blanks around it; "" when none.
std::string report_value(const std::string& report, const std::string& label)
{
    // Only the first occurrence of label is used, even if it stands in the middle of a line.
    std::size_t at = report.find(label);
    if (at == std::string::npos)
        return "";
    std::size_t colon = report.find(':', at);
    std::size_t end = report.find('\n', at);
    // A colon found only on a later line belongs to another line, so the value is then empty; with
    // no newline at all, end is npos and substr takes the rest of the report.
    if (colon == std::string::npos || colon > end)
        return "";
    std::string value = report.substr(colon + 1, end - colon - 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // "\r" is dropped too, for a report with Windows line ends; an all-blank value ends up empty.
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
}

class Signing : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        // GTEST_SKIP returns from SetUp, so the scripts and certificate below are only made when
        // the target is Windows.
        if (!windows())
            GTEST_SKIP() << "Windows programs are signed";
        write("main.lua", "local t = { first = 1, second = 2 }\nprint('args', select('#', ...), ...)\n"
                          "print(require('lib.more').word, t.second)\n");
        write("lib/more.lua", "return { word = 'more' }\n");
        // A self-signed RSA certificate with an unencrypted key (-nodes), valid two days; sign and
        // verify read both from the test folder.
        RunResult r = native({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              "key.pem", "-out", "cert.pem", "-days", "2", "-subj", "/CN=zemblor test"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    RunResult native(const std::vector<std::string>& argv)
    {
        RunOptions options;
        // The tools run in the test folder so the relative names of the certificate, key and
        // programs resolve there.
        options.cwd = dir;
        return run(argv, options, true);
    }

    void sign(const std::string& in, const std::string& out)
    {
        RunResult r = native({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n",
                              "zemblor test", "-in", in, "-out", out});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // osslsigncode verify: status 0 when the signature and the digest of
    // the signed bytes hold.
    RunResult verify(const std::string& file)
    {
        return native({"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", file});
    }

    void expect_digest_matches(const std::string& file)
    {
        RunResult v = verify(file);
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        // One digest is the one recorded in the signature, the other is computed from the file as
        // it is now; a non-empty equal pair shows the signed bytes are unchanged.
        std::string current = report_value(v.out, "Current message digest");
        EXPECT_NE(current, "") << v.out;
        EXPECT_EQ(current, report_value(v.out, "Calculated message digest")) << v.out;
    }

    RunResult run_with_arguments(const std::string& program)
    {
        // "a b" carries a space: the expected output "args\t2\ta b\tc" shows it arrives as one
        // argument.
        return run_program(program, {"a b", "c"});
    }
};

const char* const stubs[] = {"runtime-console", "runtime-windowed"};

}  // namespace

TEST_F(Signing, ASignedProgramRunsAsTheUnsignedOneDid)
{
    for (const char* stub : stubs) {
        SCOPED_TRACE(stub);
        pack(stub, "app.exe", {"main.lua", "lib/more.lua"});
        RunResult unsigned_run = run_with_arguments("app.exe");
        ASSERT_EQ(unsigned_run.status, 0) << unsigned_run.err;
        ASSERT_EQ(unsigned_run.out, text("args\t2\ta b\tc\nmore\t2\n"));

        sign("app.exe", "signed.exe");
        Bytes program = read("app.exe");
        Bytes signed_program = read("signed.exe");
        // The security entry holds the table's file offset, then its size; the table must start at
        // or behind the unsigned file's end and run exactly to the signed file's end.
        std::uint32_t table = le32(signed_program, security_entry(signed_program));
        ASSERT_GE(table, program.size()) << "signing appends the table behind the payload";
        EXPECT_EQ(le32(signed_program, security_entry(signed_program) + 4), signed_program.size() - table);
        expect_digest_matches("signed.exe");

        RunResult signed_run = run_with_arguments("signed.exe");
        EXPECT_EQ(signed_run.status, unsigned_run.status);
        EXPECT_EQ(signed_run.out, unsigned_run.out);
        EXPECT_EQ(signed_run.err, unsigned_run.err);
        fs::remove(dir / "signed.exe");
    }
}

TEST_F(Signing, ChangedPayloadBytesFailVerificationAndLoadingAsInAnyDamagedProgram)
{
    pack("runtime-console", "app.exe", {"main.lua", "lib/more.lua"});
    sign("app.exe", "signed.exe");
    const ReadEntry main = read_payload(read("app.exe")).entries.at(0);
    // A byte in the middle of the first entry's compressed chunk; the offset holds for the signed
    // file too, as the asserts above show signing appends behind the payload.
    const std::size_t at = main.chunk_offset + main.chunk_size / 2;

    Bytes damaged = read("app.exe");
    // XOR with 0x55 always changes the byte, so the chunk no longer inflates as packed.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    write("damaged.exe", damaged);
    Bytes tampered = read("signed.exe");
    tampered[at] = static_cast<char>(tampered[at] ^ 0x55);
    write("tampered.exe", tampered);

    RunResult v = verify("tampered.exe");
    EXPECT_NE(v.status, 0) << v.out;
    EXPECT_NE(report_value(v.out, "Current message digest"), report_value(v.out, "Calculated message digest"));

    // The unsigned damaged copy gives the reference failure (status 3, decompression message); the
    // signed one must fail the same way, so the signature changes nothing in loading.
    RunResult expected = run_with_arguments("damaged.exe");
    EXPECT_EQ(expected.status, 3);
    EXPECT_EQ(expected.err, "Error during data decompression");
    RunResult r = run_with_arguments("tampered.exe");
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
}

TEST_F(Signing, ASignedBaseGivesAnUnsignedProgramReadyToBeSigned)
{
    copy_stub("runtime-console", "stub.exe");
    sign("stub.exe", "signed-stub.exe");
    Bytes signed_stub = read("signed-stub.exe");
    const std::size_t entry = security_entry(signed_stub);
    // Where the stub's certificate table starts: also how many of its bytes the packed program
    // keeps.
    const std::uint32_t table = le32(signed_stub, entry);
    ASSERT_GT(table, 0u);

    RunResult r = zemblor({"-q", "-b", "signed-stub.exe", "-o", "app.exe", "main.lua", "lib/more.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes program = read("app.exe");
    // The base up to its certificate table, its entry for the table cleared,
    // then the payload.
    Bytes expected_base = signed_stub.substr(0, table);
    // Both 4-byte fields of the security entry, offset and size, are zeroed in the expected bytes.
    expected_base.replace(entry, 8, Bytes(8, '\0'));
    EXPECT_TRUE(program.substr(0, table) == expected_base);
    // The payload begins exactly where the table stood, so the table is dropped, not carried
    // along.
    EXPECT_EQ(read_payload(program).entries.at(0).chunk_offset, table);
    EXPECT_NE(verify("app.exe").status, 0) << "the output carries no signature";

    RunResult unsigned_run = run_with_arguments("app.exe");
    EXPECT_EQ(unsigned_run.status, 0) << unsigned_run.err;
    EXPECT_EQ(unsigned_run.out, text("args\t2\ta b\tc\nmore\t2\n"));

    sign("app.exe", "signed.exe");
    expect_digest_matches("signed.exe");
    RunResult signed_run = run_with_arguments("signed.exe");
    EXPECT_EQ(signed_run.status, 0) << signed_run.err;
    EXPECT_EQ(signed_run.out, unsigned_run.out);
}

TEST_F(Signing, ASecurityDirectoryThatNamesNoTableEndingTheFileIsIgnored)
{
    pack("runtime-console", "app.exe", {"main.lua"});
    const Bytes program = read("app.exe");
    const std::size_t entry = security_entry(program);
    const auto size = static_cast<std::uint32_t>(program.size());
    RunResult good = run_with_arguments("app.exe");
    ASSERT_EQ(good.status, 0) << good.err;

    // A table that claims the trailer's last 3 bytes: the trailer is then
    // looked for in front of them (where no zero byte stands to be taken
    // for alignment: the magic's "l"), and its magic fails.
    const std::uint32_t claimed = 3;
    // The eight bytes ending 3 bytes before the file's end, where the runtime reads the magic once
    // the last 3 bytes are taken as the table.
    const Bytes found = program.substr(size - claimed - 8, 8);
    std::uint64_t found_magic = 0;
    // Builds the little-endian 64-bit value from the highest byte (index 7) down, as the error
    // message prints it.
    for (int i = 7; i >= 0; i--)
        found_magic = found_magic << 8 | static_cast<unsigned char>(found[i]);
    char invalid[160];
    std::snprintf(invalid, sizeof invalid,
                  "Invalid executable ! magic is 0x%016llX and should be 0x726F6C626D657A00 or number of "
                  "scripts embedded <1 (%d)\r\n",
                  static_cast<unsigned long long>(found_magic),
                  static_cast<int>(le32(program, size - claimed - 24 + 8)));

    struct Case {
        const char* what;
        std::uint32_t offset, table_size;
        bool runs;
    };
    // Only the last case names a table that ends exactly at the file's end; the others end
    // elsewhere, have size 0 or overflow 32 bits (0xFFFFFFF8 + 0xFFFFFFF8), and the program must
    // run as if unsigned.
    const Case cases[] = {
        {"pointing past the file", size + 8, 64, true},
        {"size 0", size - 10, 0, true},
        {"not ending the file", size - 64, 16, true},
        {"huge offset and size", 0xFFFFFFF8u, 0xFFFFFFF8u, true},
        {"overlapping the trailer", size - claimed, claimed, false},
    };
    for (const auto& c : cases) {
        Bytes changed = program;
        // Offset and size are written into the entry's two fields of a fresh copy for each case.
        put_le32(changed, entry, c.offset);
        put_le32(changed, entry + 4, c.table_size);
        write("changed.exe", changed);
        RunResult r = run_with_arguments("changed.exe");
        if (c.runs) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.out, good.out) << c.what;
        } else {
            EXPECT_EQ(r.status, 3) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_EQ(r.err, text(invalid)) << c.what;
        }
    }
}
