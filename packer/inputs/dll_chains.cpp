/*
 * Rebuilds each module's links among the packed DLLs, then checks them. link_dll_chains first
 * clears and refills every module's dll_imports by matching each DLL's imports against the DLL
 * modules' entry names. From those lists it derives imported_by_dll, chained and, for DLLs only,
 * route. Only then do the three checks run, in order: an ambiguous name, a cycle, an unreachable
 * DLL. The first failure is printed and stops the rest. note_foreign_imports reuses the same name
 * matching, but only to print notes.
 */
#include "dll_chains.hpp"

#include "../../executables/library_route.hpp"
#include "../shared/module_name.hpp"
#include "system_dlls.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// A module counts as a DLL by the format read from its bytes, whatever its file name ends in.
bool is_dll(const CModule& module)
{
    return module.facts.format == executable::LibraryFormat::pe;
}

// The modules that are DLLs of the file name an import names.
std::vector<std::size_t> dlls_named(const std::vector<CModule>& modules, std::string_view imported)
{
    std::vector<std::size_t> found;
    // Imports that pe::links_chain turns down match nothing, so they never join a chain.
    if (!pe::links_chain(imported))
        return found;  // the program's own engine, through its forwarder (engine_forwarder.hpp)
    // The import and each module's file name both go through dll_entry_name, so they are compared
    // in one form; found keeps module order, so found[0] is the first module of that name.
    const std::string wanted = dll_entry_name(imported);
    for (std::size_t i = 0; i < modules.size(); i++) {
        if (is_dll(modules[i]) && dll_entry_name(file_name_of(modules[i].path)) == wanted)
            found.push_back(i);
    }
    return found;
}

// Two DLLs of one file name, one of which a packed DLL imports.
int check_one_of_a_name(const std::vector<CModule>& modules)
{
    // Every module's imports are scanned, whatever its format; only the first two matching modules
    // are named in the message.
    for (const auto& module : modules) {
        for (const auto& imported : module.facts.needed) {
            auto found = dlls_named(modules, imported);
            // A single match or none is unambiguous.
            if (found.size() < 2)
                continue;
            std::fprintf(stderr,
                         "C modules %s and %s are both DLL %s, which C module %s imports: it could get either\r\n",
                         modules[found[0]].path.c_str(), modules[found[1]].path.c_str(), imported.c_str(),
                         module.path.c_str());
            return 1;
        }
    }
    return 0;
}

// The walk that finds a cycle: each module's state, and the modules on
// the current path.
struct CycleSearch {
    const std::vector<CModule>& modules;
    std::vector<int> state;  // 0 not seen, 1 on the path, 2 done
    std::vector<std::size_t> path;
    std::vector<std::size_t> cycle;

    // Depth-first walk over dll_imports. Reaching a module in state 1 means it is on the current
    // path, so the cycle runs from its place on the path to the end and is closed by repeating it.
    // Example: path [0, 2, 5] with 5 importing 2 gives cycle [2, 5, 2], printed "p2 -> p5 -> p2".
    // On success the path is left as is, since the search stops.
    bool visit(std::size_t i)
    {
        state[i] = 1;
        path.push_back(i);
        for (std::size_t next : modules[i].dll_imports) {
            if (state[next] == 1) {
                std::size_t from = 0;
                while (path[from] != next)
                    from++;
                cycle.assign(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
                cycle.push_back(next);
                return true;
            }
            // A module in state 2 has had its whole reach searched without a cycle, so it is not
            // walked again.
            if (state[next] == 0 && visit(next))
                return true;
        }
        path.pop_back();
        state[i] = 2;
        return false;
    }
};

int check_cycles(const std::vector<CModule>& modules)
{
    // One search serves every starting module, so modules finished from an earlier start are
    // skipped later.
    CycleSearch search{modules, std::vector<int>(modules.size(), 0), {}, {}};
    for (std::size_t i = 0; i < modules.size(); i++) {
        if (search.state[i] != 0 || !search.visit(i))
            continue;
        std::string names;
        for (std::size_t m : search.cycle)
            names += (names.empty() ? "" : " -> ") + modules[m].path;
        std::fprintf(stderr,
                     "C modules import each other in a cycle: %s; the program cannot load DLLs that "
                     "import each other\r\n",
                     names.c_str());
        return 1;
    }
    return 0;
}

int check_needed(const std::vector<CModule>& modules)
{
    // Only DLLs are checked. A DLL with an opener can be required itself, and one imported by a
    // packed DLL loads through it; this relies on imported_by_dll, which link_dll_chains sets
    // first.
    for (std::size_t i = 0; i < modules.size(); i++) {
        if (!is_dll(modules[i]) || !modules[i].facts.openers.empty() || modules[i].imported_by_dll)
            continue;
        std::fprintf(stderr,
                     "C module %s opens no module (it exports no luaopen_ function) and no packed DLL "
                     "imports it: nothing in the program could load it\r\n",
                     modules[i].path.c_str());
        return 1;
    }
    return 0;
}

// Whether the name came earlier in the list.
bool named_before(const std::vector<std::string>& names, std::size_t index)
{
    // Because of this, a DLL that a list names twice, under names pe::same_dll_name takes as one,
    // is noted once.
    for (std::size_t i = 0; i < index; i++) {
        if (pe::same_dll_name(names[i], names[index]))
            return true;
    }
    return false;
}

}  // namespace

std::string dll_entry_name(std::string_view file_name)
{
    // The buffer handed to pe::dll_entry_name is one byte longer than the file name, and that byte
    // is dropped afterwards, so the result has the file name's length.
    std::string name(file_name.size() + 1, '\0');
    pe::dll_entry_name(file_name, name.data(), name.size());
    name.pop_back();
    return name;
}

int link_dll_chains(std::vector<CModule>& modules)
{
    // Cleared first, so a repeated call does not keep links from an earlier one.
    for (auto& module : modules)
        module.dll_imports.clear();
    for (std::size_t i = 0; i < modules.size(); i++) {
        // Modules that are not DLLs import no packed DLL, and dlls_named never matches them, so
        // they are never imported either.
        if (!is_dll(modules[i]))
            continue;
        for (const auto& imported : modules[i].facts.needed) {
            auto found = dlls_named(modules, imported);
            if (found.empty())
                continue;
            auto& list = modules[i].dll_imports;
            // A DLL named by several imports (an import and a delay-load of one DLL, say) is
            // listed once.
            if (std::find(list.begin(), list.end(), found[0]) == list.end())
                list.push_back(found[0]);
        }
    }
    for (auto& module : modules)
        module.imported_by_dll = false;
    for (const auto& module : modules) {
        for (std::size_t m : module.dll_imports)
            modules[m].imported_by_dll = true;
    }
    for (auto& module : modules) {
        // Every module gets chained; only DLLs get a route, and the others keep the default memory
        // route.
        module.chained = pe::in_chain(!module.dll_imports.empty(), module.imported_by_dll);
        if (is_dll(module))
            module.route = pe::library_route(module.facts.dll, module.chained);
    }
    // The || stops at the first failing check, so at most one failure is reported.
    if (check_one_of_a_name(modules) != 0 || check_cycles(modules) != 0)
        return 1;
    return check_needed(modules);
}

void note_foreign_imports(const std::vector<CModule>& modules)
{
    // Each import that is left after skipping engine DLLs, system DLLs, repeats and names a packed
    // DLL answers is printed; nothing is returned and nothing stops.
    for (const auto& module : modules) {
        if (!is_dll(module))
            continue;
        const auto& needed = module.facts.needed;
        for (std::size_t i = 0; i < needed.size(); i++) {
            if (pe::is_engine_dll(needed[i]) || is_system_dll(needed[i]) || named_before(needed, i) ||
                !dlls_named(modules, needed[i]).empty())
                continue;
            std::fprintf(stderr,
                         "Note: C module %s imports %s, which the program does not carry and Windows does not "
                         "provide: the program looks for it in the system folder only\r\n",
                         module.path.c_str(), needed[i].c_str());
        }
    }
}
