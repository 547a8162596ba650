// The one read of a DLL's file (dll_facts) over the small DLLs the route's
// and the loader's tests make (pe_fixture): every fact it gives, and what
// it tells from the file agreeing with what the loader finds in the image
// it maps. The packer and the runtime choose a DLL's route from these
// facts; the loader refuses what they would have missed.
#include "executables/dll_facts.hpp"
#include "executables/pe_loader.hpp"
#include "tests/support/pe_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A DLL with one import from lua51.dll and two from KERNEL32.dll and nothing that sets a route
// fact. The machine is 0x14C for i686 and 0x8664 for x86-64, the PE machine values.
fixture::PeDll plain_dll(bool wide)
{
    fixture::PeDll d;
    d.pe32_plus = wide;
    d.machine = wide ? 0x8664 : 0x14C;
    d.imports = {{"lua51.dll", {"lua_gettop"}}, {"KERNEL32.dll", {"GetModuleHandleA", "Sleep"}}};
    return d;
}

// The facts a case expects, beside those of a sound DLL.
struct Expected {
    bool self_lookup = false;
    bool frame_handler = false;
    bool delay_load = false;
    pe::ThreadData thread_data = pe::ThreadData::none;
    bool manifest = false;
    bool safe_handlers = false;
};

// The resolver handed to bind_imports gives every import the address 0x1000 and never fails. Only
// a damaged table can make binding fail.
bool resolve_any(void*, const pe::Import&, std::uint64_t& address)
{
    address = 0x1000;
    return true;
}

}  // namespace

TEST(DllFacts, EveryFactOfTheRoutesDlls)
{
    struct Case {
        const char* what;
        void (*change)(fixture::PeDll& d);
        Expected expected;
    };
    // Several facts at once too: the route takes the first, the facts hold all.
    const Case cases[] = {
        {"a plain DLL", [](fixture::PeDll&) {}, {}},
        {"a self lookup", [](fixture::PeDll& d) { d.imports[1].second.push_back("GetModuleFileNameW"); },
         {.self_lookup = true}},
        {"a self lookup, delay-loaded",
         [](fixture::PeDll& d) { d.delay_imports = {{"user32.dll", {"LoadStringW"}}}; },
         {.self_lookup = true, .delay_load = true}},
        {"the C runtime's marker alone",
         [](fixture::PeDll& d) { d.tls_template = d.pe32_plus ? 8 : 4; }, {}},
        {"a variable beside the marker",
         [](fixture::PeDll& d) { d.tls_template = d.pe32_plus ? 16 : 8; },
         {.thread_data = pe::ThreadData::variables}},
        {"TLS callbacks without data", [](fixture::PeDll& d) { d.tls_callback = true; }, {}},
        {"a manifest", [](fixture::PeDll& d) { d.manifest = true; }, {.manifest = true}},
        {"an MSVC frame handler",
         [](fixture::PeDll& d) { d.imports.push_back({"VCRUNTIME140.dll", {"__CxxFrameHandler3"}}); },
         {.frame_handler = true}},
        {"everything at once",
         [](fixture::PeDll& d) {
             d.imports[1].second.push_back("RtlPcToFileHeader");
             d.delay_imports = {{"b.dll", {"f"}}};
             d.tls_template = d.pe32_plus ? 16 : 8;
             d.manifest = true;
         },
         {.self_lookup = true, .delay_load = true, .thread_data = pe::ThreadData::variables, .manifest = true}},
    };
    // Every case is run for PE32 and PE32+. plain_dll builds a fresh DLL each time, so one case's
    // change never reaches the next.
    for (bool wide : {false, true}) {
        for (const auto& c : cases) {
            fixture::PeDll d = plain_dll(wide);
            c.change(d);
            const pe::DllFacts facts = pe::read_dll_facts(fixture::make_pe_dll(d));
            const std::string what = std::string(c.what) + (wide ? " (x86-64)" : " (i686)");
            ASSERT_EQ(facts.header_status, pe::HeaderStatus::ok) << what;
            EXPECT_TRUE(facts.dll) << what;
            EXPECT_EQ(facts.headers.machine, d.machine) << what;
            EXPECT_EQ(facts.headers.pe32_plus, wide) << what;
            // None of these cases damages anything or sets safe handlers. Every one must therefore
            // read whole imports, a whole manifest and whole handlers, with safe_handlers false.
            EXPECT_TRUE(facts.imports.libraries_whole && facts.imports.functions_whole) << what;
            EXPECT_EQ(facts.self_lookup, c.expected.self_lookup) << what;
            EXPECT_EQ(facts.frame_handler, c.expected.frame_handler) << what;
            EXPECT_EQ(facts.delay_load, c.expected.delay_load) << what;
            EXPECT_EQ(facts.thread_data, c.expected.thread_data) << what;
            EXPECT_TRUE(facts.manifest_whole) << what;
            EXPECT_EQ(facts.manifest, c.expected.manifest) << what;
            EXPECT_TRUE(facts.handlers_whole) << what;
            EXPECT_FALSE(facts.safe_handlers) << what;
        }
    }
}

// safe_handlers is true only on i686, with a nonzero handler count and no_seh unset. On x86-64 it
// stays false even with two handlers, though handlers_whole is still true there.
TEST(DllFacts, SafeHandlersAreReadForI686Only)
{
    struct Case {
        const char* what;
        bool wide;
        std::uint32_t handlers;
        bool no_seh;
        bool expected;
    };
    const Case cases[] = {
        {"i686, two handlers", false, 2, false, true},
        {"i686, two handlers but no SEH", false, 2, true, false},
        {"i686, a load configuration without handlers", false, 0, false, false},
        {"x86-64: not read", true, 2, false, false},
    };
    for (const auto& c : cases) {
        fixture::PeDll d = plain_dll(c.wide);
        d.safe_handlers = c.handlers;
        d.no_seh = c.no_seh;
        const pe::DllFacts facts = pe::read_dll_facts(fixture::make_pe_dll(d));
        EXPECT_TRUE(facts.handlers_whole) << c.what;
        EXPECT_EQ(facts.safe_handlers, c.expected) << c.what;
    }
}

TEST(DllFacts, WhatTheFileTellsTheLoaderFindsInTheImage)
{
    // The thread-local templates of the loader's tests: the facts read from
    // the file say variables or damaged exactly where the loader, on the
    // image mapped at the preferred base, refuses for them.
    struct Case {
        const char* what;
        // `size` counts address widths (4 bytes on i686, 8 on x86-64). `more` adds bytes on top
        // and is read as signed below.
        std::uint32_t size;  // in addresses' widths, or bytes beyond them
        std::uint32_t more;
        std::uint32_t zero_fill;
        std::uint8_t byte;
    };
    const Case cases[] = {
        {"no template", 0, 0, 0, 0},
        {"the marker", 1, 0, 0, 0},
        {"one variable of zeros beside it", 2, 0, 0, 0},
        {"a byte more", 1, 1, 0, 0},
        {"a variable to zero", 1, 0, 4, 0},
        {"a variable with a value", 1, 0, 0, 1},
        {"a template ending before it starts", 0, 0xFFFFFFFF, 0, 0},
    };
    for (bool wide : {false, true}) {
        for (const auto& c : cases) {
            fixture::PeDll d = plain_dll(wide);
            d.tls_callback = true;
            // The writer patches bytes in place in the fixture's file.
            fixture::Writer w(0);
            w.bytes = fixture::make_pe_dll(d);
            const std::uint64_t base = fixture::image_base(d);
            const std::uint64_t start = base + fixture::template_rva;
            // `more` is taken as int32, so 0xFFFFFFFF adds -1. With size 0 the end is start - 1, a
            // template that ends before it starts.
            const std::uint64_t end = start + c.size * (wide ? 8 : 4) + std::int32_t(c.more);
            // The TLS directory's file offset: its RVA's distance into .rdata, added to the
            // section's raw start.
            const std::size_t tls = fixture::rdata_raw + (fixture::tls_rva - fixture::rdata_rva);
            // A PE32+ TLS directory holds 64-bit start and end addresses at 0 and 8 and
            // SizeOfZeroFill at 32. A PE32 one holds 32-bit addresses at 0 and 4 and the zero fill
            // at 16.
            if (wide) {
                w.u64(tls, start);
                w.u64(tls + 8, end);
                w.u32(tls + 32, c.zero_fill);
            } else {
                w.u32(tls, static_cast<std::uint32_t>(start));
                w.u32(tls + 4, static_cast<std::uint32_t>(end));
                w.u32(tls + 16, c.zero_fill);
            }
            // Writes the template's first byte in .data. Only the "variable with a value" case
            // makes it nonzero.
            w.u8(fixture::data_raw + (fixture::template_rva - fixture::data_rva), c.byte);
            const std::string what = std::string(c.what) + (wide ? " (x86-64)" : " (i686)");

            const pe::DllFacts facts = pe::read_dll_facts(w.bytes);
            // The image is sized by SizeOfImage from the facts, and map_image lays the file's
            // sections into it as the loader would.
            Bytes image(facts.headers.size_of_image);
            pe::map_image(w.bytes, facts.headers, image);
            const pe::LoadStatus loader = pe::check_thread_data(image, facts.headers, base);
            // The three checks together tie each ThreadData value to exactly one loader status:
            // variables to thread_data, damaged to bad_tls and none to ok.
            EXPECT_EQ(facts.thread_data == pe::ThreadData::variables, loader == pe::LoadStatus::thread_data)
                << what;
            EXPECT_EQ(facts.thread_data == pe::ThreadData::damaged, loader == pe::LoadStatus::bad_tls) << what;
            EXPECT_EQ(facts.thread_data == pe::ThreadData::none, loader == pe::LoadStatus::ok) << what;
        }
    }

    // The loader's damaged import tables: the facts say the imports are not
    // whole where the loader cannot bind them.
    struct ImportCase {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    // Where this i686 fixture's data directories begin, at 8 bytes per entry. dirs + 8 is
    // therefore the import directory's RVA, entry 1.
    const std::size_t dirs = 0x58 + 96;
    const ImportCase import_cases[] = {
        {"an import descriptor outside the image", dirs + 8, 0x4FFC},
        {"an import's library name outside the image",
         fixture::rdata_raw + (fixture::import_rva - fixture::rdata_rva) + 12, 0x9000},
        {"an import's name outside the image", fixture::rdata_raw + (0x2380 - fixture::rdata_rva), 0x7000},
        {"nothing damaged", 0, 0},
    };
    for (const auto& c : import_cases) {
        fixture::PeDll d = plain_dll(false);
        fixture::Writer w(0);
        w.bytes = fixture::make_pe_dll(d);
        if (c.at != 0)
            w.u32(c.at, c.value);
        const pe::DllFacts facts = pe::read_dll_facts(w.bytes);
        Bytes image(facts.headers.size_of_image);
        pe::map_image(w.bytes, facts.headers, image);
        const pe::LoadStatus loader = pe::bind_imports(image, facts.headers, resolve_any, nullptr);
        // Binding may only succeed or report bad_imports. The facts must call the functions whole
        // exactly when it succeeds.
        EXPECT_TRUE(loader == pe::LoadStatus::ok || loader == pe::LoadStatus::bad_imports) << c.what;
        EXPECT_EQ(facts.imports.functions_whole, loader == pe::LoadStatus::ok) << c.what;
    }
}
