// The imports of a Windows DLL (pe_imports) and the route the program loads
// it by (library_route): small DLLs made byte by byte (pe_fixture), one per
// reason, and damaged tables.
#include "executables/dll_facts.hpp"
#include "executables/library_facts.hpp"
#include "executables/library_route.hpp"
#include "executables/pe_imports.hpp"
#include "tests/support/pe_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reports any header status but ok as a test failure, yet still returns the headers so the test
// can go on.
pe::Headers headers_of(const Bytes& file)
{
    pe::Headers h;
    EXPECT_EQ(pe::read_headers(file, h), pe::HeaderStatus::ok);
    return h;
}

// The context is a vector of strings. Libraries from the delay-load directory get a "delayed "
// prefix, and returning true keeps the walk going.
bool note_library(void* context, std::string_view library, bool delayed)
{
    static_cast<std::vector<std::string>*>(context)->push_back((delayed ? "delayed " : "") + std::string(library));
    return true;
}

// Each function is recorded as "library:name". An import by ordinal has an empty name, so it shows
// as "lua51.dll:".
bool note_function(void* context, const pe::ImportedFunction& f)
{
    static_cast<std::vector<std::string>*>(context)->push_back((f.delayed ? "delayed " : "") + std::string(f.library) +
                                                               ":" + std::string(f.name));
    return true;
}

// Counts the calls and asks to stop at the first. The walk still returns true, because stopping is
// not damage.
bool stop_at_once(void* context, std::string_view, bool)
{
    ++*static_cast<int*>(context);
    return false;
}

// Both directories are filled, and each has a function by ordinal ("#7" and "#3") beside named
// ones. The walks must therefore handle both kinds of lookup entry in each directory.
fixture::PeDll importing_dll(bool pe32_plus)
{
    fixture::PeDll d;
    d.pe32_plus = pe32_plus;
    d.machine = pe32_plus ? 0x8664 : 0x14C;
    d.imports = {{"lua51.dll", {"lua_gettop", "#7"}}, {"KERNEL32.dll", {"Sleep"}}};
    d.delay_imports = {{"zlib1.dll", {"inflate", "#3"}}, {"b.dll", {"f"}}};
    return d;
}

// The file offset of an RVA in the fixture's .rdata or .data.
std::size_t rdata_at(std::uint32_t rva) { return fixture::rdata_raw + (rva - fixture::rdata_rva); }
std::size_t data_at(std::uint32_t rva) { return fixture::data_raw + (rva - fixture::data_rva); }

}  // namespace

TEST(PeImports, LibrariesAndFunctionsOfBothDirectoriesInOrder)
{
    // The normal import directory is walked first, then the delay-load directory, each in
    // descriptor order. The order is the same for both widths.
    for (bool wide : {false, true}) {
        const Bytes file = fixture::make_pe_dll(importing_dll(wide));
        const pe::Headers h = headers_of(file);
        std::vector<std::string> libraries, functions;
        ASSERT_TRUE(pe::visit_imported_libraries(file, h, note_library, &libraries));
        EXPECT_EQ(libraries, (std::vector<std::string>{"lua51.dll", "KERNEL32.dll", "delayed zlib1.dll",
                                                       "delayed b.dll"}));
        ASSERT_TRUE(pe::visit_imported_functions(file, h, note_function, &functions));
        // By ordinal: no name.
        EXPECT_EQ(functions, (std::vector<std::string>{"lua51.dll:lua_gettop", "lua51.dll:", "KERNEL32.dll:Sleep",
                                                       "delayed zlib1.dll:inflate", "delayed zlib1.dll:",
                                                       "delayed b.dll:f"}))
            << wide;
        int visited = 0;
        ASSERT_TRUE(pe::visit_imported_libraries(file, h, stop_at_once, &visited));
        EXPECT_EQ(visited, 1);

        // The packer's list of needed libraries holds the same four names in the same order,
        // without the delay-load mark.
        executable::LibraryFacts facts = executable::read_library_facts(file);
        EXPECT_EQ(facts.status, executable::LibraryStatus::library);
        EXPECT_EQ(facts.needed, (std::vector<std::string>{"lua51.dll", "KERNEL32.dll", "zlib1.dll", "b.dll"}));
    }
}

TEST(PeImports, OldDelayLoadDescriptorsHoldAddresses)
{
    // A descriptor whose attributes do not say RVAs: its name, its name
    // table and the names in it are addresses at the preferred base.
    fixture::Writer w(0);
    const fixture::PeDll d = importing_dll(false);
    w.bytes = fixture::make_pe_dll(d);
    const auto base = static_cast<std::uint32_t>(fixture::image_base(d));
    // The file offset of the first delay-load descriptor: attributes at 0, the library name at 4
    // and the name table at 16.
    const std::size_t desc = data_at(fixture::delay_rva);
    // Reads a little-endian 32-bit field straight from the patched bytes.
    auto field = [&](std::size_t at) {
        return std::uint32_t(w.bytes[at]) | std::uint32_t(w.bytes[at + 1]) << 8 | std::uint32_t(w.bytes[at + 2]) << 16 |
               std::uint32_t(w.bytes[at + 3]) << 24;
    };
    // Attributes of 0 do not mark the descriptor's fields as RVAs.
    w.u32(desc, 0);
    // Adding the preferred base turns the name, the name table and the table's first entry from
    // RVAs into addresses. The walk must subtract the base again to give the same functions as
    // before.
    for (std::size_t at : {desc + 4, desc + 16, data_at(fixture::delay_names_rva)})
        w.u32(at, field(at) + base);
    std::vector<std::string> functions;
    ASSERT_TRUE(pe::visit_imported_functions(w.bytes, headers_of(w.bytes), note_function, &functions));
    EXPECT_EQ(functions, (std::vector<std::string>{"lua51.dll:lua_gettop", "lua51.dll:", "KERNEL32.dll:Sleep",
                                                   "delayed zlib1.dll:inflate", "delayed zlib1.dll:",
                                                   "delayed b.dll:f"}));
    // An address below the base is none.
    w.u32(desc + 4, 0x1000);
    // The walk fails, not just the one function, and no name is read for an address below the
    // base.
    EXPECT_FALSE(pe::visit_imported_functions(w.bytes, headers_of(w.bytes), note_function, &functions));
}

TEST(PeImports, DamagedTablesAreDamaged)
{
    // library: the list of libraries is damaged too, not only a function's
    // entry.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        bool library;
    };
    // Each case points one table at 0x7000 or 0x9000, both outside the fixture's file, or empties
    // a library name by zeroing its first byte. `library` marks cases where the list of libraries
    // is damaged too, not only the functions.
    const Case cases[] = {
        {"a library's name outside the file", rdata_at(fixture::import_rva) + 12, 0x7000, true},
        {"the import directory outside the file", 0x58 + 96 + 8, 0x9000, true},
        {"an imported name outside the file", rdata_at(0x2380), 0x7000, false},
        {"a delay-loaded library's name outside the file", data_at(fixture::delay_rva) + 4, 0x7000, true},
        {"a delay-load name table outside the file", data_at(fixture::delay_rva) + 16, 0x7000, false},
        {"the delay-load directory outside the file", 0x58 + 96 + 13 * 8, 0x9000, true},
        {"a delay-loaded name outside the file", data_at(fixture::delay_names_rva), 0x7000, false},
        {"an empty library name", rdata_at(0x2480), 0, true},
    };
    for (const auto& c : cases) {
        fixture::Writer w(0);
        w.bytes = fixture::make_pe_dll(importing_dll(false));
        // A value of 0 means writing a single zero byte, so the name becomes empty without
        // touching the bytes after it.
        if (c.value == 0)
            w.u8(c.at, 0);
        else
            w.u32(c.at, c.value);
        const pe::Headers h = headers_of(w.bytes);
        std::vector<std::string> seen;
        // The function walk fails in every case. The library walk and the packer's status fail
        // only when the damage reaches the libraries, and the route is damaged in every case.
        EXPECT_FALSE(pe::visit_imported_functions(w.bytes, h, note_function, &seen)) << c.what;
        std::vector<std::string> libraries;
        EXPECT_EQ(pe::visit_imported_libraries(w.bytes, h, note_library, &libraries), !c.library) << c.what;
        EXPECT_EQ(executable::read_library_facts(w.bytes).status,
                  c.library ? executable::LibraryStatus::damaged : executable::LibraryStatus::library)
            << c.what;
        EXPECT_EQ(pe::library_route(pe::read_dll_facts(w.bytes), false).reason, pe::RouteReason::damaged) << c.what;
    }
}

// Records the first library it hears of, then stops the walk.
bool stop_after_first(void* context, std::string_view library, bool delayed)
{
    note_library(context, library, delayed);
    return false;
}

// Records each import directory entry as "name@lookup/slots", so the test can see which library
// each entry belongs to.
bool note_entry(void* context, const pe::ImportedLibrary& library)
{
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(library.name) + "@" +
                                                               std::to_string(library.lookup) + "/" +
                                                               std::to_string(library.slots));
    return true;
}

TEST(DllFacts, OneReadGivesWhatTheWalksGive)
{
    for (bool wide : {false, true}) {
        fixture::PeDll d = importing_dll(wide);
        // GetModuleFileNameW adds a self lookup, and the fixture's delay imports add delay_load.
        // Both facts must come out of the one read.
        d.imports[1].second.push_back("GetModuleFileNameW");
        d.manifest = true;
        const Bytes file = fixture::make_pe_dll(d);
        const pe::Headers h = headers_of(file);
        std::vector<std::string> walked, read;
        ASSERT_TRUE(pe::visit_imported_libraries(file, h, note_library, &walked));
        // read_dll_facts also reports each library to the callback as it reads. The callback must
        // hear the same list, in the same order, as a separate visit_imported_libraries.
        const pe::DllFacts facts = pe::read_dll_facts(file, note_library, &read);
        EXPECT_EQ(read, walked);
        EXPECT_EQ(facts.header_status, pe::HeaderStatus::ok);
        EXPECT_TRUE(facts.dll);
        EXPECT_EQ(facts.headers.machine, h.machine);
        EXPECT_EQ(facts.headers.pe32_plus, wide);
        EXPECT_TRUE(facts.imports.libraries_whole && facts.imports.functions_whole);
        EXPECT_TRUE(facts.self_lookup);
        EXPECT_TRUE(facts.delay_load);
        EXPECT_TRUE(facts.manifest_whole && facts.manifest);
        EXPECT_EQ(facts.thread_data, pe::ThreadData::none);
        // The packer's facts hold the same, read in the same walk.
        const executable::LibraryFacts library = executable::read_library_facts(file);
        EXPECT_EQ(library.needed, (std::vector<std::string>{"lua51.dll", "KERNEL32.dll", "zlib1.dll", "b.dll"}));
        EXPECT_TRUE(library.dll.self_lookup && library.dll.delay_load && library.dll.manifest);

        // A caller that stops hears no more; the facts are whole all the same.
        std::vector<std::string> first;
        // After the callback stops, no further library is reported. delay_load and the self lookup
        // in KERNEL32.dll are still found, so the walk for facts goes on after the callback is
        // done.
        const pe::DllFacts stopped = pe::read_dll_facts(file, stop_after_first, &first);
        EXPECT_EQ(first, (std::vector<std::string>{"lua51.dll"}));
        EXPECT_TRUE(stopped.delay_load && stopped.self_lookup) << wide;

        // The import directory as a loader binds it: names, lookup tables
        // and address tables, the delay-load directory aside.
        std::vector<std::string> entries;
        // Only the two normal import descriptors are visited. The delay-load directory's two
        // libraries are not among the entries.
        ASSERT_TRUE(pe::visit_import_directory(pe::ImageView{file, &h, false}, note_entry, &entries));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[0].starts_with("lua51.dll@")) << entries[0];
        EXPECT_TRUE(entries[1].starts_with("KERNEL32.dll@")) << entries[1];
    }
}

TEST(DllFacts, NoDllAndDamagedLookupTables)
{
    // A program: headers read, nothing else, and no route but damaged.
    fixture::PeDll d = importing_dll(false);
    // With dll set to false the fixture is a program. Headers read fine, but no DLL facts are
    // gathered and the route is damaged.
    d.dll = false;
    fixture::Writer w(0);
    w.bytes = fixture::make_pe_dll(d);
    // A sound DLL, kept aside for the second half of the test.
    const Bytes file = fixture::make_pe_dll(importing_dll(false));
    const pe::DllFacts program = pe::read_dll_facts(w.bytes);
    EXPECT_EQ(program.header_status, pe::HeaderStatus::ok);
    EXPECT_FALSE(program.dll);
    EXPECT_FALSE(program.delay_load);
    EXPECT_EQ(pe::library_route(program, false).reason, pe::RouteReason::damaged);
    EXPECT_EQ(executable::read_library_facts(w.bytes).status, executable::LibraryStatus::program);
    EXPECT_TRUE(executable::read_library_facts(w.bytes).needed.empty());

    // A name of the lookup table outside the file: the libraries are whole,
    // the functions not, and the route is damaged.
    w.bytes = file;
    // Points an entry of the lookup table (RVA 0x2380) outside the file. All four libraries are
    // still walked and reported, but the functions are not whole.
    w.u32(rdata_at(0x2380), 0x7000);
    std::vector<std::string> libraries;
    const pe::DllFacts damaged = pe::read_dll_facts(w.bytes, note_library, &libraries);
    EXPECT_TRUE(damaged.imports.libraries_whole);
    EXPECT_FALSE(damaged.imports.functions_whole);
    EXPECT_EQ(libraries.size(), 4u);
    EXPECT_EQ(pe::library_route(damaged, false).reason, pe::RouteReason::damaged);
    // A chained DLL reports in_chain even when it is damaged, so in_chain wins over damaged when
    // the route is chosen.
    EXPECT_EQ(pe::library_route(damaged, true).reason, pe::RouteReason::in_chain);
}

TEST(LibraryRoute, ChainsAreLinkedByAnyImportButTheEngines)
{
    // Imports of the engines' own DLLs never link a chain, whatever their letter case:
    // "lua51.dll", "LUA5.1.DLL" and "Lua54.dll". Any other DLL does, lua53.dll included.
    EXPECT_FALSE(pe::links_chain("lua51.dll"));
    EXPECT_FALSE(pe::links_chain("LUA5.1.DLL"));
    EXPECT_FALSE(pe::links_chain("Lua54.dll"));
    EXPECT_TRUE(pe::links_chain("libcrypto-3.dll"));
    EXPECT_TRUE(pe::links_chain("lua53.dll"));
    // Which engine's API each name is.
    EXPECT_TRUE(pe::is_luajit_dll("LUA51.DLL") && !pe::is_lua54_dll("lua51.dll"));
    EXPECT_TRUE(pe::is_lua54_dll("LUA54.DLL") && !pe::is_luajit_dll("lua54.dll"));
    // in_chain is true when either flag is set.
    EXPECT_FALSE(pe::in_chain(false, false));
    EXPECT_TRUE(pe::in_chain(true, false));
    EXPECT_TRUE(pe::in_chain(false, true));
}

TEST(LibraryRoute, OneCasePerReason)
{
    using pe::RouteReason;
    struct Case {
        const char* what;
        fixture::PeDll dll;
        bool chained;
        RouteReason reason;
    };
    // The same DLL as dll_facts_test's plain_dll.
    auto dll = [](bool wide) {
        fixture::PeDll d;
        d.pe32_plus = wide;
        d.machine = wide ? 0x8664 : 0x14C;
        d.imports = {{"lua51.dll", {"lua_gettop"}}, {"KERNEL32.dll", {"GetModuleHandleA", "Sleep"}}};
        return d;
    };
    // Takes the DLL by value and returns the changed copy, so `plain` stays as it was for the
    // later cases.
    auto with = [](fixture::PeDll d, auto change) {
        change(d);
        return d;
    };
    std::vector<Case> cases;
    for (bool wide : {false, true}) {
        // The address width: a template of one width is the C runtime's marker alone, and two
        // widths add one variable.
        const int width = wide ? 8 : 4;
        const fixture::PeDll plain = dll(wide);
        cases.push_back({"a plain DLL", plain, false, RouteReason::none});
        cases.push_back({"in a chain", plain, true, RouteReason::in_chain});
        cases.push_back({"GetModuleFileNameW", with(plain, [](auto& d) { d.imports[1].second.push_back("GetModuleFileNameW"); }),
                         false, RouteReason::self_lookup});
        cases.push_back({"FindResourceExA, delay-loaded",
                         with(plain, [](auto& d) { d.delay_imports = {{"user32.dll", {"FindResourceExA"}}}; }), false,
                         RouteReason::self_lookup});
        cases.push_back({"the C runtime's marker alone", with(plain, [=](auto& d) { d.tls_template = width; }), false,
                         RouteReason::none});
        cases.push_back({"one variable of zeros beside the marker",
                         with(plain, [=](auto& d) { d.tls_template = 2 * width; }), false, RouteReason::thread_data});
        cases.push_back({"a template with callbacks but no data", with(plain, [](auto& d) { d.tls_callback = true; }),
                         false, RouteReason::none});
        cases.push_back({"a delay-loaded DLL", with(plain, [](auto& d) { d.delay_imports = {{"b.dll", {"f"}}}; }),
                         false, RouteReason::delay_load});
        cases.push_back({"a manifest", with(plain, [](auto& d) { d.manifest = true; }), false, RouteReason::manifest});
        // With both a self lookup and thread-local variables, self_lookup is the reason given, so
        // lookups are checked before thread data.
        cases.push_back({"lookups come before thread data",
                         with(plain,
                              [=](auto& d) {
                                  d.imports[1].second.push_back("LoadStringW");
                                  d.tls_template = 4 * width;
                              }),
                         false, RouteReason::self_lookup});
    }
    const fixture::PeDll i686 = dll(false), x86_64 = dll(true);
    cases.push_back({"i686: safe exception handlers", with(i686, [](auto& d) { d.safe_handlers = 2; }), false,
                     RouteReason::exception_handlers});
    cases.push_back({"i686: safe exception handlers, but no SEH",
                     with(i686,
                          [](auto& d) {
                              d.safe_handlers = 2;
                              d.no_seh = true;
                          }),
                     false, RouteReason::none});
    cases.push_back({"i686: an MSVC frame handler",
                     with(i686, [](auto& d) { d.imports.push_back({"VCRUNTIME140.dll", {"_except_handler4_common"}}); }),
                     false, RouteReason::exception_handlers});
    // On x86-64 the frame handler's import sets frame_handler in the facts (see dll_facts_test)
    // but gives no route reason. On i686 _except_handler4_common does give one.
    cases.push_back({"x86-64: an MSVC frame handler's name counts for nothing",
                     with(x86_64, [](auto& d) { d.imports.push_back({"VCRUNTIME140.dll", {"__CxxFrameHandler3"}}); }),
                     false, RouteReason::none});
    for (const auto& c : cases) {
        const Bytes file = fixture::make_pe_dll(c.dll);
        const pe::RouteDecision decision = pe::library_route(pe::read_dll_facts(file), c.chained);
        EXPECT_EQ(decision.reason, c.reason) << c.what << (c.dll.pe32_plus ? " (x86-64)" : " (i686)");
        // Every reason but none sends the DLL to the system loader. Only none loads it from
        // memory.
        EXPECT_EQ(decision.route, c.reason == RouteReason::none ? pe::Route::memory : pe::Route::system_loader)
            << c.what;
    }
}

TEST(LibraryRoute, DamagedFilesGoToTheSystemLoader)
{
    fixture::PeDll d;
    // A default fixture with a template of 4 bytes.
    d.tls_template = 4;
    const Bytes whole = fixture::make_pe_dll(d);
    // Headers cut short; a TLS template outside the file.
    const Bytes cut(whole.begin(), whole.begin() + 0x100);
    fixture::Writer w(0);
    w.bytes = whole;
    // The template's start is set to base + 0x7000 and its end 4 bytes later, both outside the
    // file.
    w.u32(rdata_at(fixture::tls_rva), static_cast<std::uint32_t>(fixture::image_base(d)) + 0x7000);
    w.u32(rdata_at(fixture::tls_rva) + 4, static_cast<std::uint32_t>(fixture::image_base(d)) + 0x7004);
    // Both files must be routed to the system loader as damaged, not refused.
    for (const Bytes& file : {cut, w.bytes}) {
        const pe::RouteDecision decision = pe::library_route(pe::read_dll_facts(file), false);
        EXPECT_EQ(decision.route, pe::Route::system_loader);
        EXPECT_EQ(decision.reason, pe::RouteReason::damaged);
    }
}

TEST(LibraryRoute, ReasonsInWords)
{
    using pe::RouteReason;
    EXPECT_STREQ(pe::route_reason_text(RouteReason::in_chain), "in a chain of DLLs");
    EXPECT_STREQ(pe::route_reason_text(RouteReason::self_lookup), "looks itself up");
    EXPECT_STREQ(pe::route_reason_text(RouteReason::thread_data), "has thread-local variables");
    EXPECT_STREQ(pe::route_reason_text(RouteReason::delay_load), "delay-loads DLLs");
    EXPECT_STREQ(pe::route_reason_text(RouteReason::manifest), "has a manifest");
    EXPECT_STREQ(pe::route_reason_text(RouteReason::exception_handlers), "registers exception handlers");
    EXPECT_STREQ(pe::route_reason_text(RouteReason::damaged), "is damaged");
}

TEST(DllEntryName, AsciiLowerCaseOnly)
{
    // 32 bytes is room enough for every name here.
    char out[32];
    ASSERT_TRUE(pe::dll_entry_name("LibCrypto-3-X64.DLL", out, sizeof out));
    EXPECT_STREQ(out, "libcrypto-3-x64.dll");
    ASSERT_TRUE(pe::dll_entry_name("\xC3\x89t\xC3\xA9.dll", out, sizeof out));
    // Only A to Z are lowered, and multibyte UTF-8 bytes come through as they were.
    EXPECT_STREQ(out, "\xC3\x89t\xC3\xA9.dll");  // bytes from 0x80 up are left alone
    // The output needs room for the NUL: the 9 characters of "zlib1.dll" fail in 9 bytes and fit
    // in 10.
    EXPECT_FALSE(pe::dll_entry_name("zlib1.dll", out, 9));
    EXPECT_TRUE(pe::dll_entry_name("zlib1.dll", out, 10));
}
