// The chains among the Windows DLLs packed as C modules: a packed DLL that
// imports (or delay-loads) another packed DLL, matched by file name
// without regard to ASCII case, as Windows matches a DLL's name. The
// imported one is entered again under its lower-case file name
// (pe::dll_entry_name), where the runtime looks the import up.
#pragma once

#include "c_module_check.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The lower-case file name a packed DLL is entered under when another
// imports it.
std::string dll_entry_name(std::string_view file_name);

// Finds the chains among the packed DLLs, once for the whole pack, and
// notes each module's place in them and its route (CModule). An import
// matches the first module of its file name; modules that are no Windows
// DLL import none. Then refuses, naming the files: two packed DLLs of one
// file name that another imports (it could get either); packed DLLs that
// import each other in a cycle; a DLL that opens no module (exports no
// luaopen_ function) and that no packed DLL imports (nothing in the
// program could load it). Yields 0, or 1 once the failure has been
// reported.
int link_dll_chains(std::vector<CModule>& modules);

// Notes on the standard error stream each DLL a packed DLL imports that
// the program does not carry, that is not the engine's and that Windows
// does not provide (system_dlls.hpp): the program looks for such a DLL in
// the system folder only, so it loads only where someone put it there.
// Packing goes on.
void note_foreign_imports(const std::vector<CModule>& modules);
