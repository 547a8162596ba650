// The DLLs a Windows DLL imports and the functions it imports from them:
// its import directory (data directory 1) and its delay-load import
// directory (13), read from the file's bytes (RVAs mapped through the
// section table) or from its image as mapped in memory. The layout of a
// descriptor and of a lookup table entry is read here for every user,
// the loader that binds imports included. Every read is checked against
// the bytes given. Part of the runtime stubs: no C++ library.
#pragma once

#include "ascii_case.hpp"
#include "pe_library.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pe {

constexpr std::uint32_t delay_import_directory = 13;

// One entry of a lookup table: the end of the table, an import by ordinal
// or one by name.
struct LookupEntry {
    bool end = false;
    std::string_view name;  // empty when by ordinal
    std::uint16_t ordinal = 0;
};

// Entry i of the lookup table at table_rva (entries 4 bytes wide in PE32, 8
// in PE32+); false when it, or the name it points to, lies outside the
// view, or the name is empty.
bool read_lookup_entry(const ImageView& view, std::uint32_t table_rva, std::uint32_t i,
                       LookupEntry& entry);

struct ImportedFunction {
    std::string_view library;
    std::string_view name;  // empty when by ordinal
    bool delayed;
};

using ImportedLibraryVisitor = bool (*)(void* context, std::string_view library, bool delayed);
using ImportedFunctionVisitor = bool (*)(void* context, const ImportedFunction& function);

// The one walk of the file's imports (import directory, then delay-load
// directory): each DLL once per descriptor, in the tables' order, and, of
// each, the functions its lookup table names; either visitor may be null,
// and both get context. false from a visitor stops the walk. Each walk has
// its own verdict, false when a table is damaged: a descriptor or a name
// outside the file, an empty name, more entries than the file has room
// for. A damaged lookup table spoils the functions' walk, not the
// libraries'.
struct ImportWalk {
    bool libraries_whole;
    bool functions_whole;
};
ImportWalk visit_imports(std::span<const std::uint8_t> file, const Headers& headers,
                         ImportedLibraryVisitor on_library, ImportedFunctionVisitor on_function, void* context);

// The libraries alone; false when their walk is damaged.
inline bool visit_imported_libraries(std::span<const std::uint8_t> file, const Headers& headers,
                                     ImportedLibraryVisitor visit, void* context)
{
    return visit_imports(file, headers, visit, nullptr, context).libraries_whole;
}

// The functions alone; false when their walk is damaged.
inline bool visit_imported_functions(std::span<const std::uint8_t> file, const Headers& headers,
                                     ImportedFunctionVisitor visit, void* context)
{
    return visit_imports(file, headers, nullptr, visit, context).functions_whole;
}

// An entry of the import directory as a loader binds it: the library's
// name, the table naming its functions (the address table when there is no
// lookup table) and the import address table.
struct ImportedLibrary {
    std::string_view name;
    std::uint32_t lookup;
    std::uint32_t slots;
};

// Visits the entries of the import directory of a view (of a file, or of
// an image as mapped in memory), in order; false from the visitor stops
// the walk. Yields false when the directory is damaged, as the walks
// above find it.
using DescriptorVisitor = bool (*)(void* context, const ImportedLibrary& library);
bool visit_import_directory(const ImageView& view, DescriptorVisitor visit, void* context);

// The name a program's directory holds a packed DLL under when another
// packed DLL imports it, and the name the runtime looks an import up by:
// the DLL's file name in ASCII lower case (Windows matches DLL names
// without regard to case). Writes it and its NUL into out; false when it
// does not fit in capacity bytes.
inline bool dll_entry_name(std::string_view file_name, char* out, std::size_t capacity)
{
    if (capacity < file_name.size() + 1)
        return false;
    std::size_t n = 0;
    for (char c : file_name)
        out[n++] = ascii_lower(c);
    out[n] = '\0';
    return true;
}

// Whether two DLL names are the same to Windows: equal without regard to
// ASCII case.
inline bool same_dll_name(std::string_view a, std::string_view b)
{
    return same_ascii_folded(a, b);
}

// A name ending ".dll" (in any case): a DLL's file name, as imports name
// DLLs and as the directory holds a packed DLL another imports.
inline bool is_dll_file_name(std::string_view name)
{
    // (No substr: its range check would bring in the C++ library.)
    return name.size() > 4 && same_dll_name(std::string_view(name.data() + name.size() - 4, 4), ".dll");
}

// The names C modules import an engine's API from: LuaJIT's (lua51.dll,
// or lua5.1.dll as some builds name it) and Lua 5.4's (lua54.dll).
inline bool is_luajit_dll(std::string_view name)
{
    return same_dll_name(name, "lua51.dll") || same_dll_name(name, "lua5.1.dll");
}

inline bool is_lua54_dll(std::string_view name)
{
    return same_dll_name(name, "lua54.dll");
}

inline bool is_engine_dll(std::string_view name)
{
    return is_luajit_dll(name) || is_lua54_dll(name);
}

}  // namespace pe
