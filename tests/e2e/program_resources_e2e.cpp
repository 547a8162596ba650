// A Windows program's own icon, version information and manifest, given to
// the packer with --icon, the version options, --execution-level and
// --manifest: read back with pefile and wrestool, seen by Windows' own
// functions from inside the running program, refused with a message for
// every bad input.
#include "harness.hpp"

#include <cstring>

namespace {

constexpr const char* reader_script = R"(-- Reads this program's resources through Windows' own functions.
local ffi = require("ffi")
ffi.cdef[[
typedef uint16_t WCHAR;
uint32_t __stdcall GetModuleFileNameW(void *module, WCHAR *name, uint32_t size);
void * __stdcall GetModuleHandleW(const WCHAR *name);
int __stdcall MultiByteToWideChar(uint32_t cp, uint32_t flags, const char *s, int sn, WCHAR *w, int wn);
int __stdcall WideCharToMultiByte(uint32_t cp, uint32_t flags, const WCHAR *w, int wn, char *s, int sn,
                                  const char *d, int *u);
void * __stdcall LoadImageW(void *instance, const WCHAR *name, uint32_t type, int cx, int cy, uint32_t flags);
uint32_t __stdcall GetFileVersionInfoSizeW(const WCHAR *name, uint32_t *handle);
int __stdcall GetFileVersionInfoW(const WCHAR *name, uint32_t handle, uint32_t size, void *data);
int __stdcall VerQueryValueW(const void *block, const WCHAR *sub, void **value, uint32_t *size);
uint32_t __stdcall ExtractIconExW(const WCHAR *name, int index, void **large, void **small, uint32_t n);
void * __stdcall GetCurrentProcess(void);
int __stdcall TerminateProcess(void *process, uint32_t status);
]]
local version, shell32 = ffi.load("version"), ffi.load("shell32")
local function wide(s)
  local n = ffi.C.MultiByteToWideChar(65001, 0, s, -1, nil, 0)
  local w = ffi.new("WCHAR[?]", n)
  ffi.C.MultiByteToWideChar(65001, 0, s, -1, w, n)
  return w
end
local function narrow(w)
  local n = ffi.C.WideCharToMultiByte(65001, 0, w, -1, nil, 0, nil, nil)
  local s = ffi.new("char[?]", n)
  ffi.C.WideCharToMultiByte(65001, 0, w, -1, s, n, nil, nil)
  return ffi.string(s, n - 1)
end
local path = ffi.new("WCHAR[1024]")
assert(ffi.C.GetModuleFileNameW(nil, path, 1024) > 0)
local size = version.GetFileVersionInfoSizeW(path, nil)
local block = ffi.new("uint8_t[?]", size)
assert(version.GetFileVersionInfoW(path, 0, size, block) ~= 0)
local value, length = ffi.new("void *[1]"), ffi.new("uint32_t[1]")
assert(version.VerQueryValueW(block, wide("\\VarFileInfo\\Translation"), value, length) ~= 0)
local t = ffi.cast("uint16_t *", value[0])
local table_name = string.format("%04X%04X", t[0], t[1])
print("translation " .. table_name)
for _, key in ipairs({"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                      "OriginalFilename", "ProductName", "ProductVersion", "Comments"}) do
  if version.VerQueryValueW(block, wide("\\StringFileInfo\\" .. table_name .. "\\" .. key), value, length) ~= 0 then
    print(key .. "=" .. narrow(ffi.cast("WCHAR *", value[0])))
  else
    print(key .. " missing")
  end
end
assert(version.VerQueryValueW(block, wide("\\"), value, length) ~= 0)
local fixed = ffi.cast("uint32_t *", value[0])
local function numbers(ms, ls)
  return string.format("%d.%d.%d.%d", bit.rshift(ms, 16), bit.band(ms, 0xFFFF), bit.rshift(ls, 16), bit.band(ls, 0xFFFF))
end
print("file " .. numbers(fixed[2], fixed[3]) .. " product " .. numbers(fixed[4], fixed[5]))
print("icon groups " .. shell32.ExtractIconExW(path, -1, nil, nil, 0))
local icon = ffi.C.LoadImageW(ffi.C.GetModuleHandleW(nil), ffi.cast("const WCHAR *", 1), 1, 32, 32, 0)
print("icon at 32 pixels " .. tostring(icon ~= nil))
print("module " .. require("lib.more").word, "arguments", select("#", ...), ...)
-- Under Wine without a display, a process that used user32 starts an
-- explorer that cannot start and then waits for it on its way out (32-bit
-- Wine through qemu): it ends here, its output written.
io.stdout:flush()
ffi.C.TerminateProcess(ffi.C.GetCurrentProcess(), 0)
)";

const char* const user_manifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <windowsSettings>\n"
    "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\n"
    "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>\n"
    "    </windowsSettings>\n"
    "  </application>\n"
    "</assembly>\n";

void put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

// A small PE32 program file of one code section and no resources, with
// room for `room` more section headers (0: none). Its machine is i386, or
// for the arm64 packer, which has no engine for 32-bit programs, x86-64:
// the packer chooses its engine by the machine, the resources follow the
// optional header's own layout, and the file is never run.
Bytes small_pe(int room)
{
    Bytes f(0x400, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put_le32(f, 0x3C, 0x80);
    f.replace(0x80, 4, Bytes("PE\0\0", 4));
    put16(f, 0x84, Target::get().aarch64 ? 0x8664 : 0x14C);
    put16(f, 0x86, 1);
    put16(f, 0x94, 224);
    std::size_t optional = 0x98;
    put16(f, optional, 0x10B);
    put_le32(f, optional + 32, 0x1000);
    put_le32(f, optional + 36, 0x200);
    put_le32(f, optional + 56, 0x2000);
    std::size_t table = optional + 224;
    put_le32(f, optional + 60, static_cast<std::uint32_t>(table + 40 * (1 + room)));
    put_le32(f, optional + 16, 0x1000);  // the entry point: the first byte of code
    put16(f, optional + 68, 3);  // console subsystem
    put_le32(f, optional + 92, 16);
    f.replace(table, 5, ".text");
    put_le32(f, table + 8, 0x1000);
    put_le32(f, table + 12, 0x1000);
    put_le32(f, table + 16, 0x1000);
    put_le32(f, table + 20, 0x400);
    put_le32(f, table + 36, 0x60000020);
    // Varied bytes in the section: pefile takes a file mostly of one byte
    // for a damaged one.
    for (int i = 0; i < 0x1000; i++)
        f.push_back(static_cast<char>(i * 7 % 251));
    return f;
}

// Every Windows stub this suite can reach: this build's, when it is a
// Windows one, and those of the Windows builds it was told of.
std::vector<fs::path> reachable_windows_stubs(const Target& t)
{
    std::vector<fs::path> stubs;
    std::vector<fs::path> dists = {t.windows_i686_dist, t.windows_x86_64_dist};
    if (t.windows)
        dists.insert(dists.begin(), t.dist);
    for (const auto& dist : dists) {
        if (dist.empty())
            continue;
        for (const char* stub : {"runtime-console.exe", "runtime-windowed.exe"}) {
            fs::path p = dist / stub;
            bool seen = false;
            for (const auto& s : stubs)
                seen = seen || fs::equivalent(s, p);
            if (fs::exists(p) && !seen)
                stubs.push_back(p);
        }
    }
    return stubs;
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

class ProgramResources : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        write("main.lua", reader_script);
        write("lib/more.lua", "return { word = 'more' }\n");
        write("user.manifest", user_manifest);
        // An icon as real ones are: small images as bitmaps, the 256-pixel
        // one stored as PNG.
        const char* const images[][2] = {
            {"16x16", "#2a7"}, {"32x32", "#c33"}, {"48x48", "#36c"}, {"256x256", "#fa0"}};
        std::vector<std::string> icotool = {"icotool", "-c", "-o", "app.ico"};
        for (const auto& image : images) {
            std::string png = std::string("p") + image[0] + ".png";
            ASSERT_EQ(native({"convert", "-size", image[0], std::string("xc:") + image[1], png}).status, 0);
            if (std::strcmp(image[0], "256x256") == 0)
                icotool.push_back("-r");
            icotool.push_back(png);
        }
        RunResult r = native(icotool);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    RunResult native(const std::vector<std::string>& argv)
    {
        RunOptions options;
        options.cwd = dir;
        return run(argv, options, true);
    }

    // Reads the program back with check-program-resources.py, beside this file.
    void check_read_back(const std::string& program, const std::string& base, const std::string& icon,
                         const std::string& strings, const std::string& file_version,
                         const std::string& product_version, const std::string& manifest,
                         const std::string& level)
    {
        std::string want = "{\"program\": " + json_string(program) + ", \"base\": " + json_string(base) +
                           ", \"icon\": " + (icon.empty() ? "null" : json_string(icon)) + ", \"strings\": " + strings +
                           ", \"file_version\": " + file_version + ", \"product_version\": " +
                           product_version + ", \"manifest\": " +
                           (manifest.empty() ? "null" : json_string(manifest)) +
                           ", \"level\": " + (level.empty() ? "null" : json_string(level)) + "}";
        write("expected.json", want);
        // Debian's python, which has python3-pefile.
        RunResult r = native({"/usr/bin/python3", checker().string(), "expected.json"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
    }

    static fs::path checker()
    {
        return fs::path(__FILE__).parent_path() / "check-program-resources.py";
    }
};

const std::vector<std::string> all_options = {
    "--icon", "app.ico", "--product-name", "Жук Tool", "--product-version=2.1",
    "--file-version", "1.2.3.4", "--file-description=Жук: a tool", "--company-name", "Жук Ltd",
    "--copyright", "© 2026 Жук Ltd", "--execution-level", "highestAvailable"};
const char* const all_strings =
    "{\"CompanyName\": \"Жук Ltd\", \"FileDescription\": \"Жук: a tool\", \"FileVersion\": \"1.2.3.4\", "
    "\"InternalName\": \"tool\", \"LegalCopyright\": \"© 2026 Жук Ltd\", \"OriginalFilename\": \"tool.exe\", "
    "\"ProductName\": \"Жук Tool\", \"ProductVersion\": \"2.1\"}";
const char* const all_read =
    "translation 040904B0\n"
    "CompanyName=Жук Ltd\n"
    "FileDescription=Жук: a tool\n"
    "FileVersion=1.2.3.4\n"
    "InternalName=tool\n"
    "LegalCopyright=© 2026 Жук Ltd\n"
    "OriginalFilename=tool.exe\n"
    "ProductName=Жук Tool\n"
    "ProductVersion=2.1\n"
    "Comments missing\n"
    "file 1.2.3.4 product 2.1.0.0\n"
    "icon groups 1\n"
    "icon at 32 pixels true\n"
    "module more\targuments\t2\ta b\tc\n";

// Only the file version, the stub's manifest replaced: the description
// and the names come from the output's name, the rest is left out.
const std::vector<std::string> few_options = {"--file-version=7", "--icon=app.ico", "--manifest",
                                              "user.manifest"};
const char* const few_strings =
    "{\"FileDescription\": \"Win Tool\", \"FileVersion\": \"7\", \"InternalName\": \"Win Tool\", "
    "\"OriginalFilename\": \"Win Tool.exe\"}";
const char* const few_read =
    "translation 040904B0\n"
    "CompanyName missing\n"
    "FileDescription=Win Tool\n"
    "FileVersion=7\n"
    "InternalName=Win Tool\n"
    "LegalCopyright missing\n"
    "OriginalFilename=Win Tool.exe\n"
    "ProductName missing\n"
    "ProductVersion missing\n"
    "Comments missing\n"
    "file 7.0.0.0 product 0.0.0.0\n"
    "icon groups 1\n"
    "icon at 32 pixels true\n"
    "module more\targuments\t2\ta b\tc\n";

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Every Windows stub this suite reaches, and a small PE file of no
// resources: the resources read back with pefile and wrestool, the image
// otherwise unchanged, the payload behind it.
TEST_F(ProgramResources, ReadBackWithPefileAndWrestool)
{
    write("small.exe", small_pe(2));
    std::vector<fs::path> bases = reachable_windows_stubs(target());
    bases.push_back(dir / "small.exe");
    int n = 0;
    for (const auto& base : bases) {
        SCOPED_TRACE(base.string());
        bool stub = base.filename() != "small.exe";
        std::string copy = "base" + std::to_string(n++) + ".exe";
        fs::copy_file(base, dir / copy);
        // The level needs the stub's manifest; the small file has none.
        std::vector<std::string> options = all_options;
        if (!stub)
            options.resize(options.size() - 2);
        // This build's packer for its own stubs and the small file; the
        // Linux one, which packs for every target, for the other stubs.
        bool own = !stub || (windows() && base.parent_path() == target().dist);
        auto pack_with = [&](const std::vector<std::string>& args) {
            if (own)
                return zemblor(args);
            return native(joined({(target().linux_dist / "zemblor").string()}, args));
        };
        RunResult r = pack_with(joined(joined({"-q", "-b", copy, "-o", "tool.exe"}, options), {"main.lua", "lib/more.lua"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        check_read_back("tool.exe", copy, "app.ico", all_strings, "[1, 2, 3, 4]", "[2, 1, 0, 0]", "",
                        stub ? "highestAvailable" : "");
        EXPECT_EQ(read_payload(read("tool.exe")).entries.size(), 2u);

        r = pack_with(joined(joined({"-q", "-b", copy, "-o", "Win Tool.exe"}, few_options), {"main.lua", "lib/more.lua"}));
        ASSERT_EQ(r.status, 0) << r.err;
        check_read_back("Win Tool.exe", copy, "app.ico", few_strings, "[7, 0, 0, 0]", "[0, 0, 0, 0]",
                        user_manifest, "");
    }
}

// A program packed with resources, given as base: its icon group, icons,
// version information and manifest are replaced, not added to; its old
// payload stays inside, the new one follows.
TEST_F(ProgramResources, ResourcesOfAPackedBaseAreReplaced)
{
    write("small.exe", small_pe(4));
    RunResult r = zemblor({"-q", "-b", "small.exe", "-o", "first.exe", "--icon", "app.ico", "--company-name",
                           "First", "--manifest", "user.manifest", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult made = native({"icotool", "-c", "-o", "other.ico", "p48x48.png", "p16x16.png"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string manifest = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";
    write("second.manifest", manifest);
    r = zemblor({"-q", "-b", "first.exe", "-o", "second.exe", "--icon=other.ico", "--product-name", "Second",
                 "--manifest", "second.manifest", "main.lua", "lib/more.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    check_read_back("second.exe", "first.exe", "other.ico",
                    "{\"FileDescription\": \"second\", \"InternalName\": \"second\", "
                    "\"OriginalFilename\": \"second.exe\", \"ProductName\": \"Second\"}",
                    "[0, 0, 0, 0]", "[0, 0, 0, 0]", manifest, "");
    EXPECT_EQ(read_payload(read("second.exe")).entries.size(), 2u);
}

// Windows' own functions, from inside the packed program, console and
// windowed: the strings and numbers, one icon group, the icon loaded at 32
// pixels; the program still runs its scripts with their module and
// arguments. Signed afterwards, it verifies and runs alike.
TEST_F(ProgramResources, WindowsSeesTheProgramsOwnResources)
{
    SKIP_ON_LINUX("Windows' functions read a Windows program's resources");
    struct Case {
        const char* stub;
        std::string out;
        std::vector<std::string> options;
        const char* read;
    };
    const Case cases[] = {
        {"runtime-console", "tool.exe", all_options, all_read},
        {"runtime-windowed", "Win Tool.exe", few_options, few_read},
    };
    RunResult key = native({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                            "-out", "cert.pem", "-days", "2", "-subj", "/CN=zemblor test"});
    ASSERT_EQ(key.status, 0) << key.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stub);
        pack(c.stub, c.out, {"main.lua", "lib/more.lua"}, c.options);
        RunResult r = run_program(c.out, {"a b", "c"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, text(c.read));
        EXPECT_EQ(r.status, 0);

        RunResult s = native({"osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "zemblor test",
                              "-in", c.out, "-out", "signed.exe"});
        ASSERT_EQ(s.status, 0) << s.out << s.err;
        RunResult v = native({"osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "signed.exe"});
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        r = run_program("signed.exe", {"a b", "c"});
        EXPECT_EQ(r.out, text(Bytes(c.read)));
        EXPECT_EQ(r.status, 0);
        fs::remove(dir / "signed.exe");
    }
}

// The same command through the Linux zemblor and through this build's
// zemblor.exe: the same bytes.
TEST_F(ProgramResources, EveryHostWritesTheSameBytes)
{
    SKIP_ON_LINUX("compares the Windows packer with the Linux one");
    copy_stub("runtime-console", "stub.exe");
    std::vector<std::string> args =
        joined(joined({"-q", "-b", "stub.exe", "-o", "tool.exe"}, all_options), {"main.lua", "lib/more.lua"});
    RunResult r = zemblor(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes from_windows = read("tool.exe");
    fs::remove(dir / "tool.exe");
    r = native(joined({(target().linux_dist / "zemblor").string()}, args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read("tool.exe") == from_windows) << "the Linux packer wrote other bytes";
}

// Every bad input: its message naming the file or value and what is
// wrong, status 1, nothing on the standard output, an existing output left
// as it was and no file left behind.
TEST_F(ProgramResources, BadInputsAreRefusedAndTheOutputKept)
{
    Bytes ico = read("app.ico");
    write("empty.ico", "");
    write("short.ico", ico.substr(0, 20));
    Bytes outside = ico;
    put_le32(outside, 6 + 16 + 12, static_cast<std::uint32_t>(ico.size()));  // image 2's offset
    write("outside.ico", outside);
    Bytes cursor = ico;
    cursor[2] = 2;
    write("cursor.ico", cursor);
    write("bad.manifest", "<assembly>\n  <trustInfo></assembly>\n");
    write("empty.manifest", "");
    write("doctype.manifest", "<?xml version=\"1.0\"?>\n<!DOCTYPE assembly>\n"
                              "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n");
    write("text.base", "not a program");
    Bytes elf(64, '\0');
    elf.replace(0, 6, "\x7f" "ELF\x02\x01");
    elf[18] = 62;
    write("elf.base", elf);
    write("plain.exe", small_pe(2));
    write("full.exe", small_pe(0));
    Bytes damaged = small_pe(2);
    put_le32(damaged, 0x98 + 96 + 16, 0x1008);  // a resource directory in the code
    put_le32(damaged, 0x98 + 96 + 20, 0x100);
    write("damaged.exe", damaged);

    struct Case {
        std::vector<std::string> options;
        std::string base;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"--icon", "missing.ico"}, "plain.exe", "Couldn't read icon file missing.ico\r\n"},
        {{"--icon", "empty.ico"}, "plain.exe", "Icon file empty.ico is empty\r\n"},
        {{"--icon=short.ico"}, "plain.exe", "Icon file short.ico is truncated\r\n"},
        {{"--icon", "outside.ico"}, "plain.exe",
         "Icon file outside.ico has an image that lies outside the file\r\n"},
        {{"--icon", "cursor.ico"}, "plain.exe", "Icon file cursor.ico is not an icon (.ico) file\r\n"},
        {{"--file-version", "1.2.3.4.5"}, "plain.exe",
         "Version 1.2.3.4.5 of option --file-version is not one to four numbers from 0 to 65535 "
         "separated by dots\r\n"},
        {{"--product-version=65536"}, "plain.exe",
         "Version 65536 of option --product-version is not one to four numbers from 0 to 65535 "
         "separated by dots\r\n"},
        {{"--file-version", "v1"}, "plain.exe",
         "Version v1 of option --file-version is not one to four numbers from 0 to 65535 separated "
         "by dots\r\n"},
        {{"--execution-level", "administrator"}, "plain.exe",
         "Unknown execution level administrator: use asInvoker, highestAvailable or "
         "requireAdministrator\r\n"},
        {{"--manifest", "bad.manifest"}, "plain.exe",
         "Manifest file bad.manifest is not well-formed XML: line 2: mismatched tag\r\n"},
        {{"--manifest", "empty.manifest"}, "plain.exe",
         "Manifest file empty.manifest is not well-formed XML: line 1: no element found\r\n"},
        {{"--manifest", "doctype.manifest"}, "plain.exe",
         "Manifest file doctype.manifest has a document type declaration: line 2: Windows takes no "
         "DOCTYPE in a manifest\r\n"},
        {{"--manifest", "missing.manifest"}, "plain.exe", "Couldn't read manifest file missing.manifest\r\n"},
        {{"--copyright="}, "plain.exe", "Option --copyright needs a value that is not empty\r\n"},
        {{"--product-name"}, "plain.exe", "Missing argument for option --product-name\r\n"},
        {{"--company-name", "Co", "--icon", "app.ico"}, "text.base",
         "Base file text.base is not a Windows program: option --company-name needs one\r\n"},
        {{"--manifest", "user.manifest"}, "elf.base",
         "Base file elf.base is not a Windows program: option --manifest needs one\r\n"},
        {{"--execution-level", "asInvoker"}, "plain.exe",
         "Base file plain.exe cannot take the program's resources: it has no manifest to set the "
         "execution level in (give one with --manifest)\r\n"},
        {{"--icon", "app.ico"}, "full.exe",
         "Base file full.exe cannot take the program's resources: its section table has no room for "
         "another section\r\n"},
        {{"--icon", "app.ico"}, "damaged.exe",
         "Base file damaged.exe cannot take the program's resources: its resource tree is damaged\r\n"},
    };
    // An argument that is not UTF-8 reaches a Linux packer as it is; a
    // Windows one gets its arguments as UTF-16 made UTF-8.
    if (!windows())
        cases.push_back({{"--product-name", "Caf\xE9"}, "plain.exe",
                         "The value of option --product-name is not UTF-8 text\r\n"});
    const Bytes old_output = "the output of an earlier run\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " with " + c.base);
        write("app.exe", old_output);
        std::size_t files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        std::vector<std::string> args = joined({"-q", "-b", c.base, "-o", "app.exe"}, c.options);
        if (args.back() != "--product-name")
            args.push_back("main.lua");
        RunResult r = zemblor(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, text(c.message));
        EXPECT_EQ(read("app.exe"), old_output);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), long(files));
    }
}

// Without any of these options the output is the base followed by the
// payload, as it always was; with them, a PE base changes only as the
// read-back above allows.
TEST_F(ProgramResources, WithoutTheOptionsTheBaseIsCopiedAsItIs)
{
    write("plain.exe", small_pe(2));
    RunResult r = zemblor({"-q", "-b", "plain.exe", "-o", "app.exe", "main.lua"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes out = read("app.exe");
    Bytes base = read("plain.exe");
    EXPECT_EQ(out.substr(0, base.size()), base);
    ASSERT_EQ(read_payload(out).entries.size(), 1u);
    EXPECT_EQ(read_payload(out).entries[0].chunk_offset, base.size());
}
