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

// One entry of the import directory, as RVAs: the lookup table (0 when the
// address table names the imports), the library's name and the import
// address table. Name and address table 0 end the directory.
struct ImportDescriptor {
    std::uint32_t lookup = 0;
    std::uint32_t name = 0;
    std::uint32_t slots = 0;
};

// Entry i of the import directory at table_rva; false when it lies outside
// the view.
bool read_import_descriptor(const ImageView& view, std::uint32_t table_rva, std::uint32_t i,
                            ImportDescriptor& descriptor);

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

// Visits every DLL the file imports (import directory, then delay-load
// directory), once per descriptor, in the tables' order. false from the
// visitor stops the walk. Yields false when a table is damaged: a
// descriptor or a name outside the file, an empty name, more entries than
// the file has room for.
using ImportedLibraryVisitor = bool (*)(void* context, std::string_view library, bool delayed);
bool visit_imported_libraries(std::span<const std::uint8_t> file, const Headers& headers,
                              ImportedLibraryVisitor visit, void* context);

// Visits every function the file imports, as visit_imported_libraries
// visits the libraries.
using ImportedFunctionVisitor = bool (*)(void* context, const ImportedFunction& function);
bool visit_imported_functions(std::span<const std::uint8_t> file, const Headers& headers,
                              ImportedFunctionVisitor visit, void* context);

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

// The names C modules import the engine's API from.
inline bool is_engine_dll(std::string_view name)
{
    return same_dll_name(name, "lua51.dll") || same_dll_name(name, "lua5.1.dll");
}

}  // namespace pe
