// The readers of C module files (ELF shared libraries, Windows DLLs), the
// opener names, and the loader that lays a DLL's image out in memory.
#include "executables/elf_library.hpp"
#include "executables/library_facts.hpp"
#include "executables/opener_name.hpp"
#include "executables/pe_library.hpp"
#include "executables/pe_loader.hpp"
#include "tests/support/pe_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector, since the
// stream's buffer yields end-of-file at once.
Bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Debian's C modules (scripts/setup.sh installs them).
const std::string debian_modules = "/usr/lib/x86_64-linux-gnu/lua/5.1/";

// Uses EXPECT rather than ASSERT, so a missing module fails the test but still returns its empty
// bytes, and the caller's checks then fail on those instead of stopping.
Bytes debian_module(const std::string& name)
{
    Bytes bytes = read_bytes(debian_modules + name);
    EXPECT_FALSE(bytes.empty()) << debian_modules << name << " is missing: run scripts/setup.sh all";
    return bytes;
}

// Returns the opener's name, or the marker "(does not fit)" when opener_name refuses because the
// name does not fit the 64-byte buffer, so both outcomes compare as plain strings.
std::string opener(std::string_view module)
{
    char out[64];
    return executable::opener_name(module, out, sizeof out) ? out : "(does not fit)";
}

}  // namespace

TEST(OpenerName, AsTheEngineNamesIt)
{
    struct Case {
        const char* module;
        const char* opener;
    };
    const Case cases[] = {
        {"cjson", "luaopen_cjson"},
        {"socket.core", "luaopen_socket_core"},
        {"ssl.x509", "luaopen_ssl_x509"},
        {"v2-mod.sub", "luaopen_mod_sub"},     // the part up to the first "-" is left out
        {"a-b-c", "luaopen_b-c"},              // only up to the first
        {"", "luaopen_"},
        {"trailing.", "luaopen_trailing_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opener(c.module), c.opener) << c.module;
    // "luaopen_" plus 60 letters is 68 characters, more than the 64-byte buffer holds, so
    // opener_name must refuse rather than cut the name short.
    EXPECT_EQ(opener(std::string(60, 'x')), "(does not fit)");
}

TEST(LibraryFacts, DebianModules)
{
    executable::LibraryFacts cjson = executable::read_library_facts(debian_module("cjson.so"));
    EXPECT_EQ(cjson.status, executable::LibraryStatus::library);
    EXPECT_EQ(cjson.format, executable::LibraryFormat::elf);
    EXPECT_EQ(executable::describe_library(cjson), "ELF x86-64 shared library");
    EXPECT_EQ(cjson.openers, (std::vector<std::string>{"luaopen_cjson", "luaopen_cjson_safe"}));
    EXPECT_EQ(cjson.soname, "liblua5.1-cjson.so.0");
    EXPECT_EQ(cjson.needed, std::vector<std::string>{"libc.so.6"});

    // luasec's all-in-one library, which needs luasocket's by its soname.
    executable::LibraryFacts ssl = executable::read_library_facts(debian_module("ssl.so"));
    EXPECT_EQ(ssl.status, executable::LibraryStatus::library);
    EXPECT_EQ(ssl.openers, (std::vector<std::string>{"luaopen_ssl_config", "luaopen_ssl_context",
                                                     "luaopen_ssl_core", "luaopen_ssl_x509"}));
    EXPECT_EQ(ssl.needed, (std::vector<std::string>{"libssl.so.3", "liblua5.1-socket.so.2", "libc.so.6"}));
}

// Inputs that are not a loadable library, each with the status and the description it must get.
TEST(LibraryFacts, WhatIsNoLibrary)
{
    struct Case {
        const char* what;
        Bytes bytes;
        executable::LibraryStatus status;
        const char* described;
    };
    // The fixture with IMAGE_FILE_DLL cleared is a Windows program rather than a DLL.
    fixture::PeDll program;
    program.dll = false;
    Bytes elf_program = read_bytes("/bin/true");
    const Case cases[] = {
        {"text", Bytes{'p', 'r', 'i', 'n', 't', '(', '1', ')'}, executable::LibraryStatus::not_binary,
         "no shared library"},
        {"nothing", Bytes{}, executable::LibraryStatus::not_binary, "no shared library"},
        {"an ELF program", elf_program, executable::LibraryStatus::program, "ELF x86-64 program"},
        {"a Windows program", fixture::make_pe_dll(program), executable::LibraryStatus::program,
         "Windows i686 program"},
        {"an ELF header alone", Bytes(elf_program.begin(), elf_program.begin() + 64),
         executable::LibraryStatus::damaged, "ELF x86-64 shared library"},
    };
    for (const auto& c : cases) {
        executable::LibraryFacts facts = executable::read_library_facts(c.bytes);
        EXPECT_EQ(facts.status, c.status) << c.what;
        EXPECT_EQ(executable::describe_library(facts), c.described) << c.what;
    }
}

// Only prefixes shorter than the section table's offset must fail to read as a library; longer
// ones may still be read either way.
TEST(LibraryFacts, CutShortAnywhereIsDamagedNeverOutside)
{
    // Every prefix of a real library is read within its bytes (the
    // sanitizer build checks each read). Cut before its section table (at
    // the end of the file), its symbols cannot be found: damaged. The
    // whole file is a library.
    Bytes ssl = debian_module("ssl.so");
    elf::Header header;
    ASSERT_TRUE(elf::read_header(ssl, header));
    // Steps of 257 bytes start at size 0 (empty input) and reach offsets at every alignment,
    // without reading every prefix of a large file.
    for (std::size_t size = 0; size < ssl.size(); size += 257) {
        executable::LibraryFacts facts = executable::read_library_facts({ssl.data(), size});
        if (size < header.section_headers_at) {
            EXPECT_NE(facts.status, executable::LibraryStatus::library) << size;
        }
    }
    EXPECT_EQ(executable::read_library_facts(ssl).status, executable::LibraryStatus::library);
}

// Runs once for PE32 and once for PE32+; the machine is set to match each width.
TEST(LibraryFacts, WindowsDlls)
{
    for (bool wide : {false, true}) {
        fixture::PeDll d;
        d.pe32_plus = wide;
        d.machine = wide ? 0x8664 : 0x14C;
        d.exports = {"luaopen_zeta", "helper", "luaopen_alpha"};
        executable::LibraryFacts facts = executable::read_library_facts(fixture::make_pe_dll(d));
        EXPECT_EQ(facts.status, executable::LibraryStatus::library);
        EXPECT_EQ(facts.format, executable::LibraryFormat::pe);
        EXPECT_EQ(executable::describe_library(facts), wide ? "Windows x86-64 DLL" : "Windows i686 DLL");
        // Of the three exports only the two beginning with "luaopen_" are openers, and they come
        // back in alphabetical order, not in export order.
        EXPECT_EQ(facts.openers, (std::vector<std::string>{"luaopen_alpha", "luaopen_zeta"}));
    }
}

namespace {

// What the resolver was asked, in order, as "library:name" or "library:#ordinal"; refuse makes
// every answer a failure.
struct Resolved {
    std::vector<std::string> asked;
    bool refuse = false;
};

// Gives the nth import asked the address 0x1000 * n, so the first gets 0x1000 and the third
// 0x3000; the slot checks below rely on this numbering.
bool resolve(void* context, const pe::Import& import, std::uint64_t& address)
{
    auto* r = static_cast<Resolved*>(context);
    std::string what = std::string(import.library) + ":" +
                       (import.name.empty() ? "#" + std::to_string(import.ordinal) : std::string(import.name));
    r->asked.push_back(what);
    address = 0x1000 * r->asked.size();
    return !r->refuse;
}

// Collects each TLS callback address the loader reports and always lets the walk go on.
bool note_callback(void* context, std::uint64_t address)
{
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(address);
    return true;
}

// Reads a little-endian address of 4 or 8 bytes at rva, building it from the highest byte down;
// at() throws when the address runs past the image.
std::uint64_t load_address(const Bytes& image, std::uint32_t rva, bool wide)
{
    std::uint64_t v = 0;
    for (int i = (wide ? 8 : 4) - 1; i >= 0; i--)
        v = v << 8 | image.at(rva + i);
    return v;
}

}  // namespace

// The steps run in the loader's order on both widths: check and map the file into an image of
// size_of_image bytes, relocate, bind imports, then walk the TLS callbacks and look up exports.
TEST(PeLoader, LaysOutRelocatesAndBinds)
{
    for (bool wide : {false, true}) {
        fixture::PeDll d;
        d.pe32_plus = wide;
        d.machine = wide ? 0x8664 : 0x14C;
        d.imports = {{"lua51.dll", {"lua_gettop", "luaL_checkinteger"}}, {"KERNEL32.dll", {"#5"}}};
        d.tls_callback = true;
        Bytes file = fixture::make_pe_dll(d);
        pe::Headers h;
        ASSERT_EQ(pe::read_headers(file, h), pe::HeaderStatus::ok);
        ASSERT_EQ(pe::check_layout(file, h), pe::LoadStatus::ok);
        Bytes image(h.size_of_image);
        pe::map_image(file, h, image);

        // Placed 0x7650000 above its preferred base.
        const std::uint64_t delta = 0x7650000;
        const std::uint64_t placed = fixture::image_base(d) + delta;
        // The .data pointer starts as base + 0x1000; after a move by 0x7650000 the 32-bit one
        // reads 0x17651000, the 64-bit one 0x187651000.
        ASSERT_EQ(pe::relocate(image, h, delta), pe::LoadStatus::ok);
        EXPECT_EQ(load_address(image, fixture::data_rva, wide), placed + fixture::function_rva(0));

        Resolved resolved;
        // Imports are asked for in descriptor order and, within a library, in slot order; the
        // ordinal import appears as "#5".
        ASSERT_EQ(pe::bind_imports(image, h, resolve, &resolved), pe::LoadStatus::ok);
        EXPECT_EQ(resolved.asked, (std::vector<std::string>{"lua51.dll:lua_gettop", "lua51.dll:luaL_checkinteger",
                                                            "KERNEL32.dll:#5"}));
        EXPECT_EQ(load_address(image, fixture::slot_rva(0, 0, d), wide), 0x1000u);
        EXPECT_EQ(load_address(image, fixture::slot_rva(0, 1, d), wide), 0x2000u);
        EXPECT_EQ(load_address(image, fixture::slot_rva(1, 0, d), wide), 0x3000u);

        std::vector<std::uint64_t> callbacks;
        // Relocation has already moved the callback list, so the callback is reported at the
        // placed address, not at the preferred one.
        ASSERT_EQ(pe::visit_tls_callbacks(image, h, placed, note_callback, &callbacks), pe::LoadStatus::ok);
        EXPECT_EQ(callbacks, std::vector<std::uint64_t>{placed + fixture::callback_code_rva});

        const pe::ImageView view{image, &h, true};
        std::uint32_t rva = 0;
        EXPECT_TRUE(pe::find_export(view, "luaopen_fixture_more", rva));
        EXPECT_EQ(rva, fixture::function_rva(1));
        // A name absent from the export table gives false.
        EXPECT_FALSE(pe::find_export(view, "luaopen_missing", rva));

        // The same export read from the file, through the section table.
        const pe::ImageView file_view{file, &h, false};
        EXPECT_TRUE(pe::find_export(file_view, "luaopen_fixture", rva));
        EXPECT_EQ(rva, fixture::function_rva(0));
    }
}

TEST(PeLoader, DamagedImagesAreRefused)
{
    // Each case damages one table of a sound 32-bit DLL.
    struct Case {
        const char* what;
        std::size_t at;        // file offset of the field written
        std::uint32_t value;
        pe::LoadStatus expected;
    };
    // Offsets for a PE32 file: the section table follows the 224-byte optional header, and the
    // data directories begin 96 bytes into it.
    const std::size_t sections = 0x58 + 224;
    const std::size_t dirs = 0x58 + 96;
    const std::size_t reloc_block = fixture::reloc_raw;
    // Each case overwrites one 32-bit field. For example, sections + 40 * 2 + 12 is .data's
    // virtual address; at 0x4F00 its 0x200 bytes end at 0x5100, past the 0x5000-byte image.
    const Case cases[] = {
        {"a section beyond the image", sections + 40 * 2 + 12, 0x4F00, pe::LoadStatus::bad_layout},
        {"a section's raw data beyond the file", sections + 20, 0xFF00, pe::LoadStatus::bad_layout},
        {"a section over the headers", sections + 12, 0x200, pe::LoadStatus::bad_layout},
        {"a relocation block of no size", reloc_block + 4, 0, pe::LoadStatus::bad_relocation},
        {"a relocation of an unknown kind", reloc_block + 8, 7u << 12, pe::LoadStatus::bad_relocation},
        {"a relocation outside the image", reloc_block, 0x4FFF0, pe::LoadStatus::bad_relocation},
        {"a relocation table outside the image", dirs + 5 * 8, 0x4FF8, pe::LoadStatus::bad_relocation},
        {"an import descriptor outside the image", dirs + 8, 0x4FFC, pe::LoadStatus::bad_imports},
        {"an import's library name outside the image",
         fixture::rdata_raw + (fixture::import_rva - fixture::rdata_rva) + 12, 0x9000, pe::LoadStatus::bad_imports},
        {"an import's name outside the image", fixture::rdata_raw + (0x2380 - fixture::rdata_rva), 0x7000,
         pe::LoadStatus::bad_imports},
        {"a TLS callback list outside the image",
         fixture::rdata_raw + (fixture::tls_rva - fixture::rdata_rva) + 12, 0x20000000, pe::LoadStatus::bad_tls},
        {"a TLS callback outside the image", fixture::rdata_raw + (fixture::callbacks_rva - fixture::rdata_rva),
         0x30000000, pe::LoadStatus::bad_tls},
    };
    for (const auto& c : cases) {
        fixture::PeDll d;
        d.imports = {{"lua51.dll", {"lua_gettop"}}};
        d.tls_callback = true;
        Bytes file = fixture::make_pe_dll(d);
        // A Writer made empty and then given the file's bytes, only to reuse u32 on an existing
        // file.
        fixture::Writer w(0);
        w.bytes = file;
        w.u32(c.at, c.value);
        file = w.bytes;
        pe::Headers h;
        ASSERT_EQ(pe::read_headers(file, h), pe::HeaderStatus::ok) << c.what;
        pe::LoadStatus status = pe::check_layout(file, h);
        Bytes image;
        // Each step runs only if every earlier one passed, so status holds the first refusal,
        // which must be the one the case expects.
        if (status == pe::LoadStatus::ok) {
            image.resize(h.size_of_image);
            pe::map_image(file, h, image);
            // A delta of 0 moves nothing, yet the relocation cases expect their refusal here, so
            // the blocks are still checked.
            status = pe::relocate(image, h, 0);
        }
        Resolved resolved;
        if (status == pe::LoadStatus::ok)
            status = pe::bind_imports(image, h, resolve, &resolved);
        std::vector<std::uint64_t> callbacks;
        if (status == pe::LoadStatus::ok)
            status = pe::visit_tls_callbacks(image, h, fixture::image_base(d), note_callback, &callbacks);
        EXPECT_EQ(status, c.expected) << c.what;
    }

    // Apart from the damaged cases: a sound image whose resolver refuses every import is
    // unresolved.
    fixture::PeDll d;
    d.imports = {{"lua51.dll", {"lua_gettop"}}};
    Bytes file = fixture::make_pe_dll(d);
    pe::Headers h;
    ASSERT_EQ(pe::read_headers(file, h), pe::HeaderStatus::ok);
    Bytes image(h.size_of_image);
    pe::map_image(file, h, image);
    Resolved refusing;
    refusing.refuse = true;
    EXPECT_EQ(pe::bind_imports(image, h, resolve, &refusing), pe::LoadStatus::unresolved);
}

TEST(PeLoader, ThreadLocalVariablesAreRefused)
{
    // The TLS template: the C runtime's marker (zeros, one address wide,
    // as mingw-w64 makes it) passes; more, or data in it, is a thread-local
    // variable: the smallest variable makes a template of two addresses'
    // width.
    struct Case {
        const char* what;
        // The template is size address widths long, plus more bytes; more is read as signed.
        std::uint32_t size;  // in addresses' widths, or bytes beyond them
        std::uint32_t more;
        std::uint32_t zero_fill;
        std::uint8_t byte;
        pe::LoadStatus expected;
    };
    const Case cases[] = {
        {"no template", 0, 0, 0, 0, pe::LoadStatus::ok},
        {"the marker", 1, 0, 0, 0, pe::LoadStatus::ok},
        {"one variable of zeros beside it", 2, 0, 0, 0, pe::LoadStatus::thread_data},
        {"a byte more", 1, 1, 0, 0, pe::LoadStatus::thread_data},
        {"a variable to zero", 1, 0, 4, 0, pe::LoadStatus::thread_data},
        {"a variable with a value", 1, 0, 0, 1, pe::LoadStatus::thread_data},
        {"a template ending before it starts", 0, 0xFFFFFFFF, 0, 0, pe::LoadStatus::bad_tls},
    };
    for (bool wide : {false, true}) {
        for (const auto& c : cases) {
            fixture::PeDll d;
            d.pe32_plus = wide;
            d.machine = wide ? 0x8664 : 0x14C;
            d.tls_callback = true;
            fixture::Writer w(0);
            w.bytes = fixture::make_pe_dll(d);
            const std::uint64_t base = fixture::image_base(d);
            // 0x3100 is the fixture's template_rva, where the template starts.
            const std::uint64_t start = base + 0x3100;
            // With size 0 and more 0xFFFFFFFF, the signed -1 puts the end one byte before the
            // start.
            const std::uint64_t end = start + c.size * (wide ? 8 : 4) + std::int32_t(c.more);
            // The TLS directory's file offset; its zero-fill field lies at 32 in PE32+ and at 16
            // in PE32.
            const std::size_t tls = fixture::rdata_raw + (fixture::tls_rva - fixture::rdata_rva);
            if (wide) {
                w.u64(tls, start);
                w.u64(tls + 8, end);
                w.u32(tls + 32, c.zero_fill);
            } else {
                w.u32(tls, static_cast<std::uint32_t>(start));
                w.u32(tls + 4, static_cast<std::uint32_t>(end));
                w.u32(tls + 16, c.zero_fill);
            }
            // data_raw + 0x100 is the template's first byte, as template_rva lies 0x100 into
            // .data; a nonzero byte puts data in the template.
            w.u8(fixture::data_raw + 0x100, c.byte);
            pe::Headers h;
            ASSERT_EQ(pe::read_headers(w.bytes, h), pe::HeaderStatus::ok);
            Bytes image(h.size_of_image);
            pe::map_image(w.bytes, h, image);
            // Checked on the mapped but unrelocated image, so the directory's addresses are
            // measured against the preferred base.
            EXPECT_EQ(pe::check_thread_data(image, h, base), c.expected) << c.what << (wide ? " (x86-64)" : " (i686)");
        }
    }
}

TEST(PeLoader, AnExportOutsideTheImageIsNone)
{
    // An export whose RVA lies beyond the image: the runtime must not call
    // it.
    fixture::PeDll d;
    fixture::Writer w(0);
    w.bytes = fixture::make_pe_dll(d);
    // 0x2040 is the export address table, so this moves export 0 to 0x5100, past the image.
    w.u32(fixture::rdata_raw + (0x2040 - fixture::rdata_rva), fixture::size_of_image + 0x100);
    pe::Headers h;
    ASSERT_EQ(pe::read_headers(w.bytes, h), pe::HeaderStatus::ok);
    Bytes image(h.size_of_image);
    pe::map_image(w.bytes, h, image);
    std::uint32_t rva = 0;
    // The bad export is refused both in the laid-out image and in the file; the export after it is
    // still found.
    EXPECT_FALSE(pe::find_export({image, &h, true}, "luaopen_fixture", rva));
    EXPECT_FALSE(pe::find_export({w.bytes, &h, false}, "luaopen_fixture", rva));
    EXPECT_TRUE(pe::find_export({image, &h, true}, "luaopen_fixture_more", rva));
}
