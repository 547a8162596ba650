/*
 * Checks the C modules among a run's inputs against the base before any of them is packed.
 * check_c_modules walks the scripts in order and refuses a C module as the main script.
 * check_c_module reads each C module whole, takes its library facts from the bytes, and lets
 * check_library refuse anything that is not a shared library fitting the base with the base's
 * ending. Each one that passes joins modules, and check_names then refuses any Lua script that
 * answers the same require.
 */
#include "c_module_check.hpp"

#include "../../executables/ascii_case.hpp"
#include "../../executables/opener_name.hpp"
#include "../../payload/payload.hpp"
#include "../shared/base_facts.hpp"
#include "../shared/module_name.hpp"
#include "../shared/whole_file.hpp"

#include <algorithm>
#include <cstdio>

namespace {

using executable::LibraryFacts;
using executable::LibraryFormat;
using executable::LibraryStatus;
using executable::ProgramFormat;
using executable::ProgramKind;

// This works on a copy, because module_name_from_path changes its argument in place and
// script.name_path must stay as it is.
std::string module_name_of(const Script& script)
{
    std::string name = script.name_path;
    module_name_from_path(name);
    return name;
}

// Yields 0 when the file is a library for the base, or 1 once reported.
int check_library(const std::string& path, const LibraryFacts& facts, const ProgramKind& base,
                  const std::string& base_path, std::string_view ending)
{
    // Only a library goes on; for a program or a damaged file, the message shows its described
    // facts.
    switch (facts.status) {
    case LibraryStatus::not_binary:
        std::fprintf(stderr, "C module %s is not a shared library\r\n", path.c_str());
        return 1;
    case LibraryStatus::program:
        std::fprintf(stderr, "C module %s is not a shared library: %s\r\n", path.c_str(),
                     executable::describe_library(facts).c_str());
        return 1;
    case LibraryStatus::damaged:
        std::fprintf(stderr, "C module %s is damaged: its headers or tables cannot be read (%s)\r\n",
                     path.c_str(), executable::describe_library(facts).c_str());
        return 1;
    case LibraryStatus::library:
        break;
    }
    if (!library_fits_base(facts, base)) {
        std::fprintf(stderr,
                     "C module %s (%s) does not fit the base %s (%s): a C module must be built for "
                     "the base's system and architecture\r\n",
                     path.c_str(), executable::describe_library(facts).c_str(), base_path.c_str(),
                     executable::describe_machine(base).c_str());
        return 1;
    }
    // The comparison folds ASCII case, so a file whose ending differs from ending only in letter
    // case still passes.
    if (!ends_with_ascii_folded(path, ending)) {
        std::fprintf(stderr, "C module %s: the C modules of the base %s are %s files\r\n", path.c_str(),
                     base_path.c_str(), std::string(ending).c_str());
        return 1;
    }
    return 0;
}

bool has_opener(const LibraryFacts& facts, std::string_view module)
{
    // When the opener name does not fit this buffer, the module counts as having no opener, and
    // check_names lets it pass.
    char opener[payload::max_name_length + 16];
    if (!executable::opener_name(module, opener, sizeof opener))
        return false;
    // binary_search relies on facts.openers being sorted.
    return std::binary_search(facts.openers.begin(), facts.openers.end(), std::string(opener));
}

// A script named like a C module that has the opener for that name: both
// would answer require. (An all-in-one library such as luasec's ssl.so,
// which has no opener of its own name, sits beside its ssl.lua as on disk.)
int check_names(const std::vector<Script>& scripts, const std::vector<CModule>& modules)
{
    for (const auto& module : modules) {
        if (!has_opener(module.facts, module.name))
            continue;
        for (const auto& script : scripts) {
            // Only Lua scripts are compared, so the C module's own input, of kind c_module, never
            // matches itself; the message names that input through module.script.
            if (script.kind == InputKind::lua_script && module_name_of(script) == module.name) {
                std::fprintf(stderr, "C module %s and script %s are both module %s\r\n",
                             scripts[module.script].path.c_str(), script.path.c_str(),
                             module.name.c_str());
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

bool library_fits_base(const executable::LibraryFacts& facts, const executable::ProgramKind& base)
{
    // An ELF base needs machine, class and byte order all equal, and a PE base only the machine; a
    // base of any other format fits nothing.
    if (base.format == ProgramFormat::elf)
        return facts.format == LibraryFormat::elf && facts.machine == base.machine &&
               facts.elf_class == base.elf_class && facts.elf_data == base.elf_data;
    if (base.format == ProgramFormat::pe)
        return facts.format == LibraryFormat::pe && facts.machine == base.machine;
    return false;
}

int check_c_module(const BaseFacts& base, const std::string& base_path,
                   const std::vector<Script>& scripts, std::size_t index, std::vector<CModule>& modules)
{
    const Script& script = scripts[index];
    const std::string_view ending = base.c_module_ending;
    // An empty ending is refused before the file is read.
    if (ending.empty()) {
        std::fprintf(stderr,
                     "C module %s cannot be packed: the base %s is no Linux or Windows program\r\n",
                     script.path.c_str(), base_path.c_str());
        return 1;
    }
    CModule module;
    module.script = index;
    module.path = script.path;
    if (read_whole_file(script.path, module.bytes) != WholeFileStatus::ok) {
        std::fprintf(stderr, "Couldn't read C module %s\r\n", script.path.c_str());
        return 1;
    }
    module.facts = executable::read_library_facts(module.bytes);
    // The name is set and the module pushed only after every check passes, so modules holds only
    // accepted libraries.
    if (check_library(script.path, module.facts, base.kind, base_path, ending) != 0)
        return 1;
    module.name = module_name_of(script);
    modules.push_back(std::move(module));
    return 0;
}

int check_c_modules(const BaseFacts& base, const std::string& base_path,
                    const std::vector<Script>& scripts, std::vector<CModule>& modules)
{
    // modules is cleared first, so it holds only this call's results; it stays empty with no
    // scripts or no C modules.
    modules.clear();
    if (scripts.empty() || std::none_of(scripts.begin(), scripts.end(),
                                        [](const Script& s) { return s.kind == InputKind::c_module; }))
        return 0;
    if (scripts[0].kind == InputKind::c_module) {
        std::fprintf(stderr, "Main script %s is a C module: the first script must be a Lua script\r\n",
                     scripts[0].path.c_str());
        return 1;
    }
    // The walk stops at the first failure, leaving in modules only the C modules checked before
    // it.
    for (std::size_t i = 0; i < scripts.size(); i++) {
        if (scripts[i].kind == InputKind::c_module && check_c_module(base, base_path, scripts, i, modules) != 0)
            return 1;
    }
    // Clashes of names are looked for only once every C module has passed its own checks.
    return check_names(scripts, modules);
}
