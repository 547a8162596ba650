// The chunks of the C modules: each library, as checked, deflated and
// written like a dump under its module name, and entered again under the
// name other libraries need it by: an ELF library's soname, a Windows
// DLL's lower-case file name when another packed DLL imports it.
#pragma once

#include "../inputs/c_module_check.hpp"
#include "module_directory.hpp"
#include "pack_context.hpp"

#include <vector>

// Writes a C module's chunk and enters it (write_chunk), noting where it
// went in module. Yields 0, or 1 once the failure has been reported.
int pack_c_module(PackContext& ctx, const Script& script, CModule& module);

// Appends an entry pointing at a C module's chunk under the name another
// library loads it by, when that name names no entry yet: an ELF module's
// soname (DT_SONAME), which a library that needs it (DT_NEEDED) names; a
// Windows DLL's file name in lower case (dll_entry_name) when a packed DLL
// imports it (as link_dll_chains found). Then a library that needs it gets
// the packed one. False when
// the directory cannot grow.
bool append_library_entries(ModuleDirectory& directory, const std::vector<CModule>& modules);
