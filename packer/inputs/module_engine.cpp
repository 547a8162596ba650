/*
 * Judges which engine a C module is built for. PE modules are judged by the names of the DLLs they
 * import, ELF modules by their undefined symbols, looked up in two name tables. Any other format,
 * or an ELF that cannot be read, gives no verdict. check_module_engines stops at the first module
 * credited to another engine than the program's and prints it. Modules with no verdict pass.
 */
#include "module_engine.hpp"

#include "../../executables/elf_library.hpp"
#include "../../executables/pe_imports.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// What Debian's Lua 5.4.4 exports and its LuaJIT 2.1 does not (macros of
// the other's API, mostly), and the other way round.
constexpr std::string_view lua54_only[] = {
    "luaL_addgsub", "luaL_buffinitsize", "luaL_checkversion_", "luaL_getsubtable", "luaL_len",
    "luaL_prepbuffsize", "luaL_pushresultsize", "luaL_requiref", "luaL_tolstring", "luaL_typeerror",
    "lua_absindex", "lua_arith", "lua_callk", "lua_closeslot", "lua_compare", "lua_getglobal", "lua_geti",
    "lua_getiuservalue", "lua_isinteger", "lua_len", "lua_newuserdatauv", "lua_pcallk", "lua_rawgetp",
    "lua_rawlen", "lua_rawsetp", "lua_resetthread", "lua_rotate", "lua_setcstacklimit", "lua_setglobal",
    "lua_seti", "lua_setiuservalue", "lua_setwarnf", "lua_stringtonumber", "lua_toclose", "lua_warning",
    "lua_yieldk"};
constexpr std::string_view luajit_only[] = {
    "luaL_findtable", "luaL_loadbuffer", "luaL_loadfile", "luaL_openlib", "luaL_prepbuffer",
    "luaL_pushmodule", "luaL_register", "luaL_typerror", "lua_call", "lua_cpcall", "lua_equal",
    "lua_getfenv", "lua_insert", "lua_lessthan", "lua_loadx", "lua_newuserdata", "lua_objlen", "lua_pcall",
    "lua_remove", "lua_replace", "lua_setfenv", "lua_tointeger", "lua_tonumber", "lua_yield"};

// Both flags start false and, once set, stay set while further names are read.
struct Needs {
    bool lua54 = false;
    bool luajit = false;
};

template <std::size_t N>
bool among(const std::string_view (&names)[N], std::string_view name)
{
    // A name counts only on an exact byte match with an entry in the table.
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// context is the Needs passed to visit_undefined_symbols; the symbol's value is not used, and a
// name in neither table leaves both flags unchanged.
bool note_need(void* context, std::uint64_t, std::string_view name)
{
    auto* needs = static_cast<Needs*>(context);
    needs->lua54 = needs->lua54 || among(lua54_only, name);
    needs->luajit = needs->luajit || among(luajit_only, name);
    return true;
}

// An ELF module's undefined API functions.
bool read_elf_needs(const CModule& module, Needs& needs)
{
    elf::Header header;
    // False when the header cannot be read or the visit ends other than ok; module_engine then
    // gives no verdict, even if some flags were already set.
    return elf::read_header(module.bytes, header) &&
           elf::visit_undefined_symbols(module.bytes, header, note_need, &needs) == elf::ReadStatus::ok;
}

// The engine DLLs a Windows module imports.
void read_pe_needs(const CModule& module, Needs& needs)
{
    // For PE modules only the imported DLL names are looked at, not the functions taken from them.
    for (const std::string& dll : module.facts.needed) {
        needs.lua54 = needs.lua54 || pe::is_lua54_dll(dll);
        needs.luajit = needs.luajit || pe::is_luajit_dll(dll);
    }
}

}  // namespace

std::optional<ProgramEngine> module_engine(const CModule& module)
{
    Needs needs;
    if (module.facts.format == executable::LibraryFormat::pe)
        read_pe_needs(module, needs);
    else if (module.facts.format != executable::LibraryFormat::elf || !read_elf_needs(module, needs))
        return std::nullopt;
    // Example: an ELF needing only lua_pcall and lua_objlen sets luajit alone and is credited to
    // LuaJIT; one needing both lua_pcallk and lua_pcall, or neither, gets no verdict.
    if (needs.lua54 == needs.luajit)
        return std::nullopt;
    return needs.lua54 ? ProgramEngine::lua54 : ProgramEngine::luajit;
}

int check_module_engines(const std::vector<CModule>& modules, ProgramEngine engine)
{
    for (const auto& module : modules) {
        auto built_for = module_engine(module);
        // A module with no verdict, or one built for the program's engine, is let through.
        if (!built_for || *built_for == engine)
            continue;
        std::fprintf(stderr, "C module %s (%s) is built for %s; this program runs %s\r\n", module.name.c_str(),
                     module.path.c_str(), engine_name(*built_for), engine_name(engine));
        return 1;
    }
    return 0;
}
