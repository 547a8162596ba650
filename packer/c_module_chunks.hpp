// The chunks of the C modules: each library, as checked, deflated and
// written like a dump under its module name, and entered again under its
// soname for the libraries that need it by that name.
#pragma once

#include "c_module_check.hpp"
#include "module_directory.hpp"
#include "pack_context.hpp"

#include <vector>

// Writes a C module's chunk and enters it (write_chunk), noting where it
// went in module. Yields 0, or 1 once the failure has been reported.
int pack_c_module(PackContext& ctx, const Script& script, CModule& module);

// Appends an entry under each ELF C module's soname (DT_SONAME) that names
// no entry yet, pointing at the module's chunk: a library that needs it by
// that name (DT_NEEDED) then gets the packed one. False when the directory
// cannot grow.
bool append_soname_entries(ModuleDirectory& directory, const std::vector<CModule>& modules);
