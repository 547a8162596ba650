/*
 * Decides which Lua engine a program is compiled for. read_engine_option records an --engine
 * choice. base_engine reads the base file, and program_engine looks for engine-specific API names
 * among its ELF exported functions and needed libraries, or among its PE exports.
 * choose_program_engine lets a recognised base decide, refuses a base that contradicts a named
 * --engine, and picks the compiler: choose_engine for LuaJIT, lua54_engine for Lua 5.4 when the
 * build includes it.
 */
#include "program_engine.hpp"

#include "../../executables/elf_library.hpp"
#include "../../executables/pe_library.hpp"
#include "command_line.hpp"
#include "../shared/whole_file.hpp"

#include <cstdio>
#include <vector>

#if ZEMBLOR_LUA54_ENGINE
// Declared only in builds with Lua 5.4, where choose_program_engine hands out its address.
extern const CompileEngine lua54_engine;
#endif

namespace {

// Set by the visitor callbacks. A stub that shows both engines, or neither, is left undecided by
// program_engine.
struct ApiMarks {
    bool lua54 = false;
    bool luajit = false;
};

// Visitor for ELF exported functions; only the name matters and the address argument is ignored.
bool mark_api(void* context, std::uint64_t, std::string_view name)
{
    auto* marks = static_cast<ApiMarks*>(context);
    if (name == "lua_pcallk")
        marks->lua54 = true;
    else if (name == "luaJIT_setmode")
        marks->luajit = true;
    return true;
}

// A stub linked with the shared engine (a sanitizer's build) needs its
// library instead.
bool mark_needed(void* context, std::uint64_t, std::string_view name)
{
    auto* marks = static_cast<ApiMarks*>(context);
    // A stub linked against a shared libluajit or liblua5.4 marks that engine even without the API
    // exports.
    if (name.starts_with("libluajit-"))
        marks->luajit = true;
    else if (name.starts_with("liblua5.4"))
        marks->lua54 = true;
    return true;
}

// The PE export visitor has a different signature, so it forwards just the name to mark_api.
bool mark_export(void* context, std::string_view name, std::uint32_t, bool)
{
    return mark_api(context, 0, name);
}

// What the API a program exports says of its engine: a Linux stub's
// dynamic symbol table, a Windows stub's export table.
bool read_api_marks(std::span<const std::uint8_t> bytes, ApiMarks& marks)
{
    elf::Header header;
    // A file that reads as ELF is never tried as PE, and both of its visits must succeed for the
    // marks to count.
    if (elf::read_header(bytes, header))
        return elf::visit_exported_functions(bytes, header, mark_api, &marks) == elf::ReadStatus::ok &&
               elf::visit_dynamic_names(bytes, header, mark_needed, &marks) == elf::ReadStatus::ok;
    pe::Headers headers;
    if (pe::read_headers(bytes, headers) != pe::HeaderStatus::ok)
        return false;
    const pe::ImageView view{bytes, &headers, false};
    return pe::visit_exports(view, mark_export, &marks) == pe::ReadStatus::ok;
}

int report_unknown_engine(std::string_view name)
{
    std::fprintf(stderr, "Unknown engine %.*s: the engines are luajit, lua5.4\r\n",
                 static_cast<int>(name.size()), name.data());
    return 1;
}

}  // namespace

const char* engine_name(ProgramEngine engine)
{
    return engine == ProgramEngine::lua54 ? "lua5.4" : "luajit";
}

const char* stub_name_suffix(ProgramEngine engine)
{
    return engine == ProgramEngine::lua54 ? "-lua5.4" : "";
}

EngineOption read_engine_option(int argc, char** argv, int& i, EngineChoice& choice)
{
    std::string name;
    switch (long_option(argc, argv, i, "--engine", name)) {
    case LongOption::no_match:
        return EngineOption::no_match;
    case LongOption::missing_value:
        return EngineOption::failed;
    case LongOption::matched:
        break;
    }
    if (name == "luajit")
        choice.engine = ProgramEngine::luajit;
    else if (name == "lua5.4")
        choice.engine = ProgramEngine::lua54;
    else
        return report_unknown_engine(name), EngineOption::failed;
    choice.named = true;
    return EngineOption::taken;
}

std::optional<ProgramEngine> base_engine(const std::string& base_path, const BaseFacts& facts)
{
    // A base that is neither ELF nor PE is not read at all. An unreadable file also gives nullopt,
    // with no message here.
    if (facts.kind.format == executable::ProgramFormat::other)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (read_whole_file(base_path, bytes) != WholeFileStatus::ok)
        return std::nullopt;
    return program_engine(bytes);
}

std::optional<ProgramEngine> program_engine(std::span<const std::uint8_t> bytes)
{
    ApiMarks marks;
    // Both marks or neither is ambiguous: a base exporting both lua_pcallk and luaJIT_setmode is
    // treated like one exporting neither.
    if (!read_api_marks(bytes, marks) || marks.lua54 == marks.luajit)
        return std::nullopt;
    return marks.lua54 ? ProgramEngine::lua54 : ProgramEngine::luajit;
}

bool has_lua54_engine()
{
#if ZEMBLOR_LUA54_ENGINE
    return true;
#else
    return false;
#endif
}

int choose_program_engine(const BaseFacts& facts, const std::string& base_path, const EngineChoice& choice,
                          ProgramEngine& chosen, const CompileEngine*& engine)
{
    chosen = choice.engine;
    if (auto of_base = base_engine(base_path, facts)) {
        // Only an explicitly named --engine can conflict with the base. The default luajit quietly
        // yields to a Lua 5.4 base.
        if (choice.named && *of_base != choice.engine) {
            std::fprintf(stderr, "Base file %s is a stub for %s, not for %s (--engine)\r\n",
                         base_path.c_str(), engine_name(*of_base), engine_name(choice.engine));
            return 1;
        }
        chosen = *of_base;
    }
    // LuaJIT's compiler depends on the base's layout, so choose_engine picks it and reports any
    // refusal; Lua 5.4 has a single engine.
    if (chosen == ProgramEngine::luajit)
        return choose_engine(facts.layout, base_path, engine);
#if ZEMBLOR_LUA54_ENGINE
    engine = &lua54_engine;
    return 0;
#else
    std::fputs("This zemblor has no Lua 5.4 engine: it packs for luajit only\r\n", stderr);
    return 1;
#endif
}
