/*
 * Unit tests for the packer's steps, each driven through its public function with tables of inputs
 * and expected results. They cover module names from paths, the aliases of init scripts, and the
 * module directory's growth, entries and library names. They also cover the linking of imported
 * DLLs with the notes and refusals it prints, script lists, compiling a script, the packing loop
 * with a feeder, base layouts and their engines, and long command-line options. Several tests
 * capture stderr and compare the exact text, "\r\n" line ends included, so changing a message
 * means changing them too.
 */
#include "packer/shared/base_layout.hpp"
#include "packer/output/c_module_chunks.hpp"
#include "packer/output/chunk_writer.hpp"
#include "packer/options/command_line.hpp"
#include "packer/compile/compile_script.hpp"
#include "packer/inputs/dll_chains.hpp"
#include "packer/shared/init_alias.hpp"
#include "packer/shared/module_name.hpp"
#include "packer/compile/pack_inputs.hpp"
#include "packer/inputs/script_list.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <map>
#include <set>
#include <string>

// The rows fit this rule: the text is cut at its last '.', wherever that lies, then each '/' or
// '\\' after the first byte becomes '.'. So "lib.d/foo" ends as "lib", "/abs/x.lua" keeps its
// leading '/', and ".hidden" becomes empty.
TEST(ModuleName, EveryRowOfThePathTable)
{
    const std::pair<std::string, std::string> rows[] = {
        {"main.lua", "main"},
        {"lib/util.lua", "lib.util"},
        {"lib\\util.lua", "lib.util"},
        {"a/b/c.lua", "a.b.c"},
        {"game/ui/menu.luac", "game.ui.menu"},
        {"foo.tar.lua", "foo.tar"},
        {"pkg-1.2/mod.lua", "pkg-1.2.mod"},
        {"main", "main"},
        {"lib.d/foo", "lib"},
        {"x.y/z", "x"},
        {"/abs/x.lua", "/abs.x"},
        {"\\abs\\x.lua", "\\abs.x"},
        {"./main.lua", "..main"},
        {"../x.lua", "...x"},
        {"C:\\scripts\\app.lua", "C:.scripts.app"},
        {".hidden", ""},
    };
    for (const auto& [path, name] : rows) {
        // module_name_from_path rewrites its argument in place, hence the copy.
        std::string converted = path;
        module_name_from_path(converted);
        EXPECT_EQ(converted, name) << path;
    }
}

TEST(InitAlias, TheNameWithoutItsLastInit)
{
    // init_alias drops one trailing ".init", matched case-sensitively. It returns "" when that
    // suffix is absent or nothing stays before it, so "init" and ".init" give "", while "..init"
    // gives ".".
    const std::pair<std::string, std::string> rows[] = {
        {"a.b.init", "a.b"},
        {"a.init", "a"},
        {"A.B.init", "A.B"},            // names keep their case
        {"a.init.init", "a.init"},      // only the last ".init" goes
        {"..init", "."},                // ./init.lua
        {"C:.lib.init", "C:.lib"},
        {"init", ""},                   // a top-level init.lua
        {".init", ""},                  // nothing would be left
        {"a.b.INIT", ""},               // case-sensitive, as require is
        {"a.b.Init", ""},
        {"a.binit", ""},
        {"a.b.init.x", ""},
        {"a.b.initx", ""},
        {"", ""},
    };
    for (const auto& [name, alias] : rows)
        EXPECT_EQ(init_alias(name), alias) << name;
}

TEST(InitAlias, EveryPackageButTheMainScriptUnlessItsNameIsTaken)
{
    using Modules = std::vector<payload::ModuleRecord>;
    // Each module row is {name, chunk_offset, chunk_size}, and the first row plays the main
    // script.
    struct Case {
        const char* what;
        Modules modules;
        std::vector<std::pair<std::string, std::uint32_t>> aliases;  // name, chunk_offset
        // (chunk sizes are the offsets + 1)
    };
    // The "a.init.init" case shows that aliases are checked against packed names. Its alias
    // "a.init" is itself a module, so it gets none, while "a.init" gets "a" at offset 12. A taken
    // name blocks the alias whether it comes before or after the init script.
    const Case cases[] = {
        {"no init script", {{"main", 10, 11}, {"a.b", 11, 12}, {"init", 12, 13}}, {}},
        {"a package and its submodules",
         {{"main", 10, 11}, {"a.b.x", 11, 12}, {"a.b.init", 12, 13}, {"c.init", 13, 14}},
         {{"a.b", 12}, {"c", 13}}},
        {"the main script gets none", {{"a.b.init", 10, 11}, {"c.init", 11, 12}}, {{"c", 11}}},
        {"a module of the name wins, given after", {{"main", 10, 11}, {"a.b.init", 11, 12}, {"a.b", 12, 13}}, {}},
        {"a module of the name wins, given before", {{"main", 10, 11}, {"a.b", 11, 12}, {"a.b.init", 12, 13}}, {}},
        {"the main script's name wins too", {{"a.b", 10, 11}, {"a.b.init", 11, 12}}, {}},
        {"an init script of an init package",
         {{"main", 10, 11}, {"a.init.init", 11, 12}, {"a.init", 12, 13}}, {{"a", 12}}},
        {"one package twice: both, in order", {{"main", 10, 11}, {"a.init", 11, 12}, {"a.init", 12, 13}},
         {{"a", 11}, {"a", 12}}},
        {"names differing in case are different names", {{"main", 10, 11}, {"A.B.init", 11, 12}, {"a.b", 12, 13}},
         {{"A.B", 11}}},
    };
    for (const auto& c : cases) {
        // init_aliases returns aliases in module order, repeats included, each reusing its init
        // record's chunk.
        auto aliases = init_aliases(c.modules);
        std::vector<std::pair<std::string, std::uint32_t>> got;
        for (const auto& alias : aliases) {
            got.emplace_back(alias.name, alias.chunk_offset);
            EXPECT_EQ(alias.chunk_size, alias.chunk_offset + 1) << c.what << ": the same chunk";
        }
        EXPECT_EQ(got, c.aliases) << c.what;
    }
}

// The expected values fit 100 − packed × 100 / original with the quotient truncated. 412 × 100 /
// 1000 = 41.2 becomes 41, giving 59. 20300 / 300 becomes 67, giving 33. A packed size above the
// original gives −25.
TEST(ReportLine, SavingIsComputedWithTruncatingDivision)
{
    EXPECT_EQ(report_saving(1000, 412), 59);
    EXPECT_EQ(report_saving(300, 203), 33);
    EXPECT_EQ(report_saving(20, 25), -25);
}

TEST(ModuleDirectory, GrowsByHalfPlusOne)
{
    // Each growth step adds half the capacity plus one: 4096 + 2048 + 1 = 6145, 6145 + 3072 + 1 =
    // 9218, and 9218 + 4609 + 1 = 13828. The first row keeps 4096. In the last row, 100 + 50 + 1 =
    // 151 falls short of the needed total, so that total is returned.
    EXPECT_EQ(grown_capacity(0, 5, 4096), 4096u);
    EXPECT_EQ(grown_capacity(4070, 10, 4096), 6145u);
    EXPECT_EQ(grown_capacity(6120, 10, 6145), 9218u);
    EXPECT_EQ(grown_capacity(9200, 10, 9218), 13828u);
    // The needed size wins when it is larger than the factor gives.
    EXPECT_EQ(grown_capacity(10, 1023, 100), 10u + 1023 + 24);

    ModuleDirectory directory;
    ASSERT_TRUE(directory.allocate());
    payload::DirectoryEntry entry;
    std::string name(100, 'm');
    entry.set_name_length(static_cast<std::uint32_t>(name.size() + 1));
    std::uint32_t first_growth = 0;
    // The loop ends at the first change of capacity, which the expectation below puts at 6145.
    for (int i = 0; i < 100 && first_growth == 0; i++) {
        ASSERT_TRUE(directory.append(entry, name));
        if (directory.directory_capacity != ModuleDirectory::initial_capacity)
            first_growth = directory.directory_capacity;
    }
    EXPECT_EQ(first_growth, 6145u);
    // Every entry is still there, back to back.
    EXPECT_EQ(directory.directory_used % 109, 0u);
    // The last byte used is the final name's terminating zero.
    EXPECT_EQ(directory.bytes()[directory.directory_used - 1], 0);
}

// The names and chunk offsets of a directory's bytes, as the runtime reads
// them (chunk sizes are checked to be the offsets + 1).
std::vector<std::pair<std::string, std::uint32_t>> entries_of(const ModuleDirectory& directory)
{
    std::vector<payload::ModuleRecord> records;
    EXPECT_EQ(payload::read_directory(directory.bytes(), directory.entry_count(), records),
              payload::DirectoryStatus::ok);
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (const auto& r : records) {
        // Each record is checked against the offset + 1 rule the tests use when entering chunks.
        EXPECT_EQ(r.chunk_size, r.chunk_offset + 1) << r.name;
        entries.emplace_back(std::string(r.name), r.chunk_offset);
    }
    return entries;
}

TEST(ModuleDirectory, CountsItsEntriesAndAddsTheAliasesOfWhatItHolds)
{
    ModuleDirectory directory;
    ASSERT_TRUE(directory.allocate());
    // enter takes the name, the chunk offset and the chunk size.
    for (auto [name, offset] : {std::pair{"main", 10u}, {"a.b.init", 11u}, {"c.init", 12u}, {"c", 13u}})
        ASSERT_TRUE(directory.enter(name, offset, offset + 1));
    EXPECT_EQ(directory.entry_count(), 4u);
    EXPECT_TRUE(directory.holds("c"));
    EXPECT_FALSE(directory.holds("a.b"));

    // c.init gets no alias: a module c is packed.
    ASSERT_TRUE(directory.append_init_aliases());
    using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
    // append_init_aliases adds "a.b" after the entered names, reusing a.b.init's offset 11. c.init
    // gets none because "c" is entered. Afterwards the count and holds include the alias.
    EXPECT_EQ(entries_of(directory), (Entries{{"main", 10}, {"a.b.init", 11}, {"c.init", 12}, {"c", 13}, {"a.b", 11}}));
    EXPECT_EQ(directory.entry_count(), 5u);
    EXPECT_TRUE(directory.holds("a.b"));
}

TEST(ModuleDirectory, SonameEntriesComeFromTheFactsOfTheModules)
{
    ModuleDirectory directory;
    ASSERT_TRUE(directory.allocate());
    ASSERT_TRUE(directory.enter("main", 10, 11));
    ASSERT_TRUE(directory.enter("taken", 11, 12));
    // Only the soname and chunk fields are set; the rest of the module is left as constructed.
    auto module = [](std::string soname, std::uint32_t offset) {
        CModule m;
        m.facts.soname = std::move(soname);
        m.chunk_offset = offset;
        m.chunk_size = offset + 1;
        return m;
    };
    const std::vector<CModule> modules = {
        module("libx.so.1", 20),                               // entered
        module("", 21),                                        // no soname
        module("taken", 22),                                   // names an entry already
        module("libx.so.1", 23),                               // the first module's soname wins
        module(std::string(payload::max_module_name + 1, 's'), 24),  // too long for an entry
        module(std::string(payload::max_module_name, 'l'), 25),      // just fits
    };
    // append_library_entries adds sonames in module order after the existing entries. It skips an
    // empty soname, one already held, a repeat, and one longer than payload::max_module_name. A
    // name of exactly that length still fits.
    ASSERT_TRUE(append_library_entries(directory, modules));
    using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(entries_of(directory), (Entries{{"main", 10},
                                              {"taken", 11},
                                              {"libx.so.1", 20},
                                              {std::string(payload::max_module_name, 'l'), 25}}));
}

namespace {

// A Windows DLL packed from path, with its openers and the DLLs it imports.
CModule dll_module(std::string path, std::vector<std::string> openers, std::vector<std::string> needed,
                   std::uint32_t offset = 0)
{
    // Every module made here is a PE library, with a chunk size of offset + 1 for entries_of's
    // check.
    CModule m;
    m.path = std::move(path);
    m.facts.format = executable::LibraryFormat::pe;
    m.facts.status = executable::LibraryStatus::library;
    m.facts.openers = std::move(openers);
    m.facts.needed = std::move(needed);
    m.chunk_offset = offset;
    m.chunk_size = offset + 1;
    return m;
}

}  // namespace

TEST(DllChains, AnImportedDllIsEnteredUnderItsLowerCaseFileName)
{
    ModuleDirectory directory;
    ASSERT_TRUE(directory.allocate());
    ASSERT_TRUE(directory.enter("main", 10, 11));
    CModule elf;
    elf.facts.format = executable::LibraryFormat::elf;
    elf.facts.soname = "libx.so.1";
    elf.facts.needed = {"zlib1.dll"};  // an ELF library's needs match no DLL
    elf.chunk_offset = 24;
    elf.chunk_size = 25;
    std::vector<CModule> modules = {
        dll_module("libs/ssl.dll", {"luaopen_ssl"}, {"lua51.dll", "LIBCRYPTO-3.dll", "KERNEL32.dll"}, 20),
        dll_module("deps\\libcrypto-3.DLL", {}, {"zlib1.dll"}, 21),
        dll_module("zlib1.dll", {"luaopen_zlib1"}, {}, 22),
        dll_module("plain.dll", {"luaopen_plain"}, {"lua51.dll"}, 23),
        elf,
    };
    // Imports are matched by file name, without folders or case: "LIBCRYPTO-3.dll" finds
    // deps\libcrypto-3.DLL. dll_imports holds indices into modules, so ssl.dll imports {1} and
    // libcrypto {2}. lua51.dll and KERNEL32.dll match nothing packed.
    EXPECT_EQ(link_dll_chains(modules), 0);
    using Imports = std::vector<std::vector<std::size_t>>;
    Imports imports;
    std::vector<bool> imported, chained;
    for (const auto& m : modules) {
        imports.push_back(m.dll_imports);
        imported.push_back(m.imported_by_dll);
        chained.push_back(m.chained);
    }
    EXPECT_EQ(imports, (Imports{{1}, {2}, {}, {}, {}}));
    // zlib1.dll is imported_by_dll through libcrypto, not through the ELF library whose needs name
    // it.
    EXPECT_EQ(imported, (std::vector<bool>{false, true, true, false, false}));
    // The engine's forwarder links no chain: plain.dll is in none.
    EXPECT_EQ(chained, (std::vector<bool>{true, true, true, false, false}));
    // Only DLLs that another DLL imports get an entry, under the lower-case file name, so ssl.dll
    // and plain.dll get none. The ELF library enters its soname, and entries follow module order.
    ASSERT_TRUE(append_library_entries(directory, modules));
    using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(entries_of(directory),
              (Entries{{"main", 10}, {"libcrypto-3.dll", 21}, {"zlib1.dll", 22}, {"libx.so.1", 24}}));

    // Without a chain, no entry is added.
    ModuleDirectory alone;
    // plain.dll on its own is in no chain, and with nothing entered the count stays 0.
    ASSERT_TRUE(alone.allocate());
    ASSERT_TRUE(append_library_entries(alone, {modules[3]}));
    EXPECT_EQ(alone.entry_count(), 0u);
}

TEST(DllChains, RefusalsNameTheFiles)
{
    struct Case {
        const char* what;
        std::vector<CModule> modules;
        std::string message;
    };
    // Each refusal returns 1 and prints one line. The cycle is reported from b.dll, since a.dll
    // only leads into it, and B.DLL matches b.dll regardless of case. A DLL importing its own file
    // name is a cycle of one. A DLL with no luaopen_ function that no DLL imports is refused, and
    // so are two DLLs sharing a name another DLL imports.
    const Case cases[] = {
        {"a cycle",
         {dll_module("a.dll", {"luaopen_a"}, {"b.dll"}), dll_module("b.dll", {"luaopen_b"}, {"C.dll"}),
          dll_module("c.dll", {"luaopen_c"}, {"B.DLL"})},
         "C modules import each other in a cycle: b.dll -> c.dll -> b.dll; the program cannot load DLLs that "
         "import each other\r\n"},
        {"a DLL that imports itself", {dll_module("x/a.dll", {"luaopen_a"}, {"a.dll"})},
         "C modules import each other in a cycle: x/a.dll -> x/a.dll; the program cannot load DLLs that import "
         "each other\r\n"},
        {"a DLL nothing loads",
         {dll_module("a.dll", {"luaopen_a"}, {"lua51.dll"}), dll_module("lib/helper.dll", {}, {"KERNEL32.dll"})},
         "C module lib/helper.dll opens no module (it exports no luaopen_ function) and no packed DLL imports "
         "it: nothing in the program could load it\r\n"},
        {"two DLLs of the name another imports",
         {dll_module("a.dll", {"luaopen_a"}, {"core.dll"}), dll_module("x/core.dll", {"luaopen_x_core"}, {}),
          dll_module("y/CORE.dll", {"luaopen_y_core"}, {})},
         "C modules x/core.dll and y/CORE.dll are both DLL core.dll, which C module a.dll imports: it could get "
         "either\r\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Each case works on a copy, since link_dll_chains writes into the modules.
        std::vector<CModule> modules = c.modules;
        const int status = link_dll_chains(modules);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
        EXPECT_EQ(status, 1) << c.what;
    }
    // Two DLLs of one name that nothing imports: as on disk in two
    // folders (socket/core.dll, mime/core.dll).
    testing::internal::CaptureStderr();
    // Equal file names pass when no DLL imports either, as there is no choice to make.
    std::vector<CModule> apart = {dll_module("socket/core.dll", {"luaopen_socket_core"}, {}),
                                  dll_module("mime/core.dll", {"luaopen_mime_core"}, {})};
    EXPECT_EQ(link_dll_chains(apart), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DllChains, ImportsNeitherCarriedNorProvidedByWindowsAreNoted)
{
    // Each case: the modules, and the notes, in the order of the modules
    // and of their imports.
    struct Case {
        const char* what;
        std::vector<CModule> modules;
        std::string notes;
    };
    CModule elf;
    elf.path = "libx.so";
    elf.facts.format = executable::LibraryFormat::elf;
    // The ELF module's needs include a DLL name, yet nothing is noted for it.
    elf.facts.needed = {"libfoo.so.1", "helper.dll"};
    // Not noted: the engine's DLL in either spelling, the listed system DLLs in any case, longer
    // names beginning "api-ms-win-" or "ext-ms-win-", and Helper.DLL, which matches the packed
    // lib/helper.dll. A repeated import is noted once per module (vcruntime140.DLL after
    // VCRUNTIME140.dll) but again for another module (msvcrz.dll for b.dll).
    const Case cases[] = {
        {"the engine, system DLLs in any case, API sets, a carried DLL",
         {dll_module("a.dll", {"luaopen_a"},
                     {"lua51.dll", "LUA5.1.DLL", "KERNEL32.dll", "msvcrt.dll", "WS2_32.dll", "ucrtbase.dll",
                      "api-ms-win-crt-runtime-l1-1-0.dll", "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL",
                      "ext-ms-win-ntuser-window-l1-1-0.dll", "winspool.drv", "Helper.DLL"}),
          dll_module("lib/helper.dll", {}, {"ADVAPI32.dll", "bcrypt.dll", "crypt32.dll"})},
         ""},
        {"redistributable runtimes and a DLL nobody carries, each once",
         {dll_module("deps/a.dll", {"luaopen_a"},
                     {"VCRUNTIME140.dll", "kernel32.dll", "libgcc_s_seh-1.dll", "msvcrz.dll", "vcruntime140.DLL"}),
          dll_module("b.dll", {"luaopen_b"}, {"msvcrz.dll"})},
         "Note: C module deps/a.dll imports VCRUNTIME140.dll, which the program does not carry and Windows does "
         "not provide: the program looks for it in the system folder only\r\n"
         "Note: C module deps/a.dll imports libgcc_s_seh-1.dll, which the program does not carry and Windows "
         "does not provide: the program looks for it in the system folder only\r\n"
         "Note: C module deps/a.dll imports msvcrz.dll, which the program does not carry and Windows does not "
         "provide: the program looks for it in the system folder only\r\n"
         "Note: C module b.dll imports msvcrz.dll, which the program does not carry and Windows does not "
         "provide: the program looks for it in the system folder only\r\n"},
        // A name that merely begins like an API set, or is only the prefix.
        {"near misses", {dll_module("a.dll", {"luaopen_a"}, {"api-ms-win-", "api-ms.dll"})},
         "Note: C module a.dll imports api-ms-win-, which the program does not carry and Windows does not "
         "provide: the program looks for it in the system folder only\r\n"
         "Note: C module a.dll imports api-ms.dll, which the program does not carry and Windows does not "
         "provide: the program looks for it in the system folder only\r\n"},
        // An ELF library's needs are the dynamic linker's business.
        {"no DLL", {elf}, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        note_foreign_imports(c.modules);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notes) << c.what;
    }
}

TEST(ScriptList, LinesBecomePaths)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> paths;
    };
    // From the rows: blanks, TABs and control bytes before the text are skipped, but bytes from
    // 0x80 up are kept. "#" or ";" marks a comment only as a line's first byte, and trailing
    // blanks stay. A CR before the LF is dropped, and so is everything from a NUL on.
    const Case cases[] = {
        {"plain lines", "a.lua\nlib/b.lua\n", {"a.lua", "lib/b.lua"}},
        {"TAB and blanks in front are skipped", "\tlib/a.lua\n   lib/b.lua\n", {"lib/a.lua", "lib/b.lua"}},
        {"comments, blank lines and lines of blanks", "#x.lua\n;y.lua\n\n   \n\t\nz.lua\n", {"z.lua"}},
        {"a comment only in the very first byte", "  #x.lua\n", {"#x.lua"}},
        {"trailing blanks are kept", "lib/a.lua  \n", {"lib/a.lua  "}},
        {"last line without line feed", "a.lua\nb.lua", {"a.lua", "b.lua"}},
        {"CR LF line ends", "a.lua\r\nb.lua\r\n", {"a.lua", "b.lua"}},
        {"bytes from 0x80 up are kept in front", "\xE9t\xE9.lua\n \xC3\xA9.lua\n", {"\xE9t\xE9.lua", "\xC3\xA9.lua"}},
        {"control bytes in front are skipped", "\x01\x1F\x20x.lua\n", {"x.lua"}},
        {"a NUL ends the line's text", std::string("a.lua\0junk\nb.lua\n", 17), {"a.lua", "b.lua"}},
        {"empty list", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_script_list(c.text), c.paths) << c.what;
}

TEST(ScriptList, LongLinesAreReadInPiecesOf510)
{
    // 600 bytes give a 510-byte piece and a 90-byte piece before "end.lua".
    std::string line(600, 'x');
    auto paths = split_script_list(line + "\nend.lua\n");
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], std::string(510, 'x'));
    EXPECT_EQ(paths[1], std::string(90, 'x'));
    EXPECT_EQ(paths[2], "end.lua");

    // A piece that starts with "#" after the cut is a comment of its own.
    auto cut = split_script_list(std::string(510, 'y') + "#rest\n");
    // The second piece, "#rest", begins with "#" and is dropped as a comment.
    EXPECT_EQ(cut, std::vector<std::string>{std::string(510, 'y')});
}

TEST(CompileScript, AnErrorRaisedByTheDumpIsReported)
{
    std::string dir = testing::TempDir();
    std::string script = dir + "/dump_error.lua";
    {
        // The block ends f's lifetime before compile_script reads the script.
        platform::File f(std::fopen(script.c_str(), "wb"));
        ASSERT_TRUE(f);
        std::fputs("return 1\n", f.get());
    }
    Options options;
    PackContext ctx(options);
    ctx.lua_state = platform::open_engine();
    ASSERT_NE(ctx.lua_state, nullptr);
    lua_State* L = ctx.lua_state;
    // In place of string.dump: a function that raises.
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    luaL_loadstring(L, "error('dump refused', 0)");
    // top is taken after the two pushes. compile_script must leave the stack at this height even
    // when it fails.
    const int top = lua_gettop(L);

    std::string path = script;
    testing::internal::CaptureStderr();
    // The error is raised with level 0, so its message carries no position and the expected text
    // is exact.
    EXPECT_EQ(compile_script(ctx, path), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Couldn't compile script " + script + ": dump refused\r\n");
    EXPECT_EQ(lua_gettop(L), top) << "the stack is left as it was";
    lua_close(L);
    // Cleared after lua_close so ctx keeps no pointer to the closed state.
    ctx.lua_state = nullptr;
}

// A feeder that queues the inputs named in a table behind the input it is
// told of, and leaves out those it is asked not to admit.
class TableFeeder : public InputFeeder {
public:
    // queue is read with operator[], which adds an empty list for a path with nothing queued.
    std::map<std::string, std::vector<Script>> queue;  // path packed -> inputs added
    std::set<std::string> refused;                     // paths not admitted
    std::vector<std::string> told;                     // paths packed, as told
    std::vector<bool> dump_given;                      // a full dump came with each

    // admits is asked per input index, and a refused path is never packed or told.
    bool admits(std::size_t i) override { return refused.count(list->inputs[i].path) == 0; }
    int packed(std::size_t i, const std::string& full_dump) override
    {
        // The path is copied first, because the push_back below can reallocate inputs and would
        // leave a reference dangling.
        const std::string path = list->inputs[i].path;
        told.push_back(path);
        // Records whether full_dump starts with the three bytes checked here.
        dump_given.push_back(full_dump.rfind("\x1bLJ", 0) == 0);
        for (const auto& script : queue[path])
            list->inputs.push_back(script);
        return 0;
    }
    // Must be set before pack_inputs runs, since the feeder appends to the same list pack_inputs
    // walks.
    PackList* list = nullptr;
};

TEST(PackInputs, OneLoopPacksTheInputsAFeederAddsWhileItRuns)
{
    const std::string dir = testing::TempDir();
    auto script = [&](const std::string& name, const char* text) {
        std::string path = dir + "/" + name;
        platform::File f(std::fopen(path.c_str(), "wb"));
        EXPECT_TRUE(f);
        std::fputs(text, f.get());
        return path;
    };
    const std::string main_lua = script("feed_main.lua", "return require 'b'\n");
    const std::string b_lua = script("feed_b.lua", "return 2\n");
    const std::string c_lua = script("feed_c.lua", "return 3\n");
    const std::string skip_lua = script("feed_skip.lua", "return 4\n");

    Options options;
    options.quiet = true;
    options.output_path = dir + "/feed.out";
    PackContext ctx(options);
    // The directory, the output file and the engine are each set up and checked before packing.
    ASSERT_TRUE(ctx.directory.allocate());
    ASSERT_EQ(ctx.output.open(options.output_path), 0);
    ASSERT_EQ(start_engine(ctx), 0);

    PackList list;
    list.inputs.push_back({main_lua, "main.lua"});
    TableFeeder feeder;
    feeder.list = &list;
    // main adds b and skip; b, packed later, adds c.
    feeder.queue[main_lua] = {{b_lua, "b.lua"}, {skip_lua, "skip.lua"}};
    // The inputs grow while the loop runs: main, then b and skip from main, then c from b. skip is
    // refused, so the order told is main, b, c.
    feeder.queue[b_lua] = {{c_lua, "c.lua"}};
    feeder.refused = {skip_lua};
    EXPECT_EQ(pack_inputs(ctx, list, &feeder), 0);

    EXPECT_EQ(feeder.told, (std::vector<std::string>{main_lua, b_lua, c_lua}));
    EXPECT_EQ(feeder.dump_given, (std::vector<bool>{true, true, true}));
    std::vector<std::string> names;
    for (const auto& entry : ctx.directory.entered)
        names.push_back(entry.name);
    // Entry names come from each input's second field: "main.lua" gives "main".
    EXPECT_EQ(names, (std::vector<std::string>{"main", "b", "c"}));
    // The chunks lie back to back from the start of the output.
    ASSERT_EQ(ctx.directory.entered.size(), 3u);
    EXPECT_EQ(ctx.directory.entered[0].chunk_offset, 0u);
    EXPECT_EQ(ctx.directory.entered[1].chunk_offset, ctx.directory.entered[0].chunk_size);
    // The output's position equals the end of the third chunk, so nothing is written after it.
    EXPECT_EQ(ctx.output.position(), std::uint64_t(ctx.directory.entered[2].chunk_offset) +
                                         ctx.directory.entered[2].chunk_size);
    // The engine that started the state also closes it.
    ctx.engine->close(ctx.lua_state);
    ctx.lua_state = nullptr;
}

TEST(BaseLayout, TheHeaderNamesTheFrameLayout)
{
    using Head = std::vector<std::uint8_t>;
    // A little-endian PE header: "MZ" at the start, the PE signature's offset 0x80 stored at 0x3C,
    // and the machine field right after the four signature bytes.
    auto pe = [](std::uint16_t machine) {
        Head h(512, 0);
        h[0] = 'M';
        h[1] = 'Z';
        h[0x3C] = 0x80;
        h[0x80] = 'P';
        h[0x81] = 'E';
        h[0x84] = std::uint8_t(machine);
        h[0x85] = std::uint8_t(machine >> 8);
        return h;
    };
    // ELF identification: class at byte 4, data encoding at byte 5 (1 is little-endian), and
    // e_machine at bytes 18 and 19, padded to 64 bytes.
    auto elf = [](std::uint8_t elf_class, std::uint16_t machine) {
        Head h = {0x7F, 'E', 'L', 'F', elf_class, 1};
        h.resize(64, 0);
        h[18] = std::uint8_t(machine);
        h[19] = std::uint8_t(machine >> 8);
        return h;
    };
    struct Case {
        const char* what;
        Head head;
        BaseLayout layout;
    };
    // A 6-byte ELF without its machine field, plain text and no bytes at all each give unknown,
    // and so does a big-endian ELF.
    const Case cases[] = {
        {"PE for i386", pe(0x14C), BaseLayout::layout_32bit},
        {"PE for x86-64", pe(0x8664), BaseLayout::layout_gc64},
        {"PE for arm64", pe(0xAA64), BaseLayout::unknown},
        {"ELF for x86-64", elf(2, 62), BaseLayout::layout_gc64},
        {"ELF for arm64", elf(2, 183), BaseLayout::layout_gc64},
        {"big-endian ELF for arm64", [&] { Head h = elf(2, 183); h[5] = 2; return h; }(),
         BaseLayout::unknown},
        {"32-bit ELF for arm", elf(1, 40), BaseLayout::unknown},
        {"32-bit ELF", elf(1, 3), BaseLayout::unknown},
        {"ELF cut short", Head{0x7F, 'E', 'L', 'F', 2, 1}, BaseLayout::unknown},
        {"text", Head{'h', 'e', 'l', 'l', 'o'}, BaseLayout::unknown},
        {"empty", Head{}, BaseLayout::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_layout(c.head), c.layout) << c.what;
}

TEST(BaseLayout, EachLayoutGetsAnEngineOfItsOwn)
{
    // An engine makes dumps for its layout only; the packer's own engine
    // serves bases of no known layout.
    const CompileEngine* gc64 = engine_for(BaseLayout::layout_gc64);
    const CompileEngine* frames32 = engine_for(BaseLayout::layout_32bit);
    ASSERT_NE(gc64, nullptr) << "the Linux packer compiles for x86-64 bases";
    ASSERT_NE(frames32, nullptr) << "the Linux packer compiles for i686 bases";
    EXPECT_NE(gc64, frames32);
    // A base of unknown layout uses own_engine, which here is the gc64 engine.
    EXPECT_EQ(engine_for(BaseLayout::unknown), own_engine());
    EXPECT_EQ(own_engine(), gc64);
}

TEST(LongOption, ValueAfterEqualsOrAsTheNextArgument)
{
    struct Case {
        std::vector<std::string> args;  // after the program name
        LongOption result;
        std::string value;
        int last;  // index of the last argument consumed
    };
    const Case cases[] = {
        {{"--icon", "a.ico", "main.lua"}, LongOption::matched, "a.ico", 2},
        {{"--icon=a.ico", "main.lua"}, LongOption::matched, "a.ico", 1},
        {{"--icon=", "main.lua"}, LongOption::matched, "", 1},
        {{"--icon", "-x"}, LongOption::matched, "-x", 2},        // taken unchanged
        {{"--icon=a=b"}, LongOption::matched, "a=b", 1},
        {{"--icon"}, LongOption::missing_value, "", 1},
        {{"--iconx", "a.ico"}, LongOption::no_match, "", 1},
        {{"--ico", "a.ico"}, LongOption::no_match, "", 1},
        {{"-icon", "a.ico"}, LongOption::no_match, "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"zemblor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // argv points into args' buffers, so args must outlive the call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // i starts at the option and is left on the last argument consumed. It becomes 2 when the
        // value is the next argument, even "-x", and stays 1 when the value follows "=" or is
        // missing.
        int i = 1;
        std::string value;
        testing::internal::CaptureStderr();
        LongOption got = long_option(int(argv.size()), argv.data(), i, "--icon", value);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.result) << c.args[0];
        EXPECT_EQ(value, c.value) << c.args[0];
        EXPECT_EQ(i, c.last) << c.args[0];
        EXPECT_EQ(err, c.result == LongOption::missing_value
                           ? "Missing argument for option --icon\r\n" : "") << c.args[0];
    }
}
