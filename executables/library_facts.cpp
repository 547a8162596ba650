/*
 * Sorts a shared library's bytes by library_format and fills a LibraryFacts through either the ELF
 * readers or read_dll_facts, using the visitor callbacks here to collect names. Each library gets
 * a status (library, program or damaged), its machine, the exported names starting with
 * opener_prefix and the libraries it needs. An ELF library also gets its DT_SONAME, and a DLL
 * keeps its DllFacts. Openers are sorted and deduplicated after either reader. describe_library
 * turns the format, machine and status into a short phrase for messages.
 */
#include "library_facts.hpp"

#include "elf_library.hpp"
#include "opener_name.hpp"
#include "pe_library.hpp"
#include "program_kind.hpp"

#include <algorithm>

namespace executable {

namespace {

bool collect_opener(void* context, std::uint64_t, std::string_view name)
{
    if (name.starts_with(opener_prefix))
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
    return true;
}

// visit_dynamic_names passes only DT_NEEDED and DT_SONAME, so every other tag here is a needed
// name. When there are several SONAMEs, the last one wins.
bool collect_dynamic_name(void* context, std::uint64_t tag, std::string_view name)
{
    auto* facts = static_cast<LibraryFacts*>(context);
    if (tag == elf::tag_soname)
        facts->soname = name;
    else
        facts->needed.emplace_back(name);
    return true;
}

bool collect_pe_opener(void* context, std::string_view name, std::uint32_t, bool forwarded)
{
    // Exports marked forwarded are skipped, so only names the DLL itself defines become openers.
    if (!forwarded && name.starts_with(opener_prefix))
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
    return true;
}

// The delayed flag is ignored, so delay-loaded libraries join needed alongside ordinary imports.
bool collect_pe_library(void* context, std::string_view library, bool)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back(library);
    return true;
}

void read_elf(std::span<const std::uint8_t> file, LibraryFacts& facts)
{
    facts.format = LibraryFormat::elf;
    elf::Ident ident;
    // The result is not checked: on failure ident stays zeroed, and the class of 0 then gives
    // damaged below.
    elf::read_ident(file, ident);
    facts.machine = ident.machine;
    facts.elf_class = ident.elf_class;
    facts.elf_data = ident.data;
    elf::Header header;
    if (!elf::read_header(file, header)) {
        // Another class or encoding: the machine tells the caller enough.
        facts.status = ident.elf_class != 0 ? LibraryStatus::library : LibraryStatus::damaged;
        return;
    }
    bool program = false;
    if (elf::has_interpreter(file, header, program) != elf::ReadStatus::ok) {
        facts.status = LibraryStatus::damaged;
        return;
    }
    // A file with PT_INTERP is a program even when its type is ET_DYN, as a position-independent
    // executable's is.
    if (header.type != elf::type_shared_object || program) {
        facts.status = LibraryStatus::program;
        return;
    }
    // The exports are read first; if the dynamic names then fail, the openers already collected
    // stay in facts alongside the damaged status.
    if (elf::visit_exported_functions(file, header, collect_opener, &facts.openers) !=
            elf::ReadStatus::ok ||
        elf::visit_dynamic_names(file, header, collect_dynamic_name, &facts) != elf::ReadStatus::ok) {
        facts.status = LibraryStatus::damaged;
        return;
    }
    facts.status = LibraryStatus::library;
}

void read_pe(std::span<const std::uint8_t> file, LibraryFacts& facts)
{
    facts.format = LibraryFormat::pe;
    // The import walk inside read_dll_facts fills needed through collect_pe_library.
    facts.dll = pe::read_dll_facts(file, collect_pe_library, &facts.needed);
    facts.machine = facts.dll.headers.machine;
    if (facts.dll.header_status != pe::HeaderStatus::ok) {
        facts.status = LibraryStatus::damaged;
        return;
    }
    if (!facts.dll.dll) {
        facts.status = LibraryStatus::program;
        return;
    }
    const pe::ImageView view{file, &facts.dll.headers, false};
    // A DLL whose exports cannot be read, or whose list of imported libraries was not read whole,
    // is damaged.
    if (pe::visit_exports(view, collect_pe_opener, &facts.openers) != pe::ReadStatus::ok ||
        !facts.dll.imports.libraries_whole) {
        facts.status = LibraryStatus::damaged;
        return;
    }
    facts.status = LibraryStatus::library;
}

}  // namespace

LibraryFacts read_library_facts(std::span<const std::uint8_t> file)
{
    LibraryFacts facts;
    switch (library_format(file)) {
    case LibraryFormat::elf:
        read_elf(file, facts);
        break;
    case LibraryFormat::pe:
        read_pe(file, facts);
        break;
    case LibraryFormat::none:
        break;
    }
    // Sorting first lets unique drop every duplicate, not just adjacent ones.
    std::sort(facts.openers.begin(), facts.openers.end());
    facts.openers.erase(std::unique(facts.openers.begin(), facts.openers.end()), facts.openers.end());
    return facts;
}

std::string describe_library(const LibraryFacts& facts)
{
    ProgramKind kind;
    kind.machine = facts.machine;
    kind.elf_class = facts.elf_class;
    kind.elf_data = facts.elf_data;
    const char* what = facts.status == LibraryStatus::program ? " program" : nullptr;
    switch (facts.format) {
    case LibraryFormat::elf: {
        kind.format = ProgramFormat::elf;
        std::string text = describe_machine(kind);
        // An elf_class of 1 is 32-bit; only 64-bit little-endian files get neither addition.
        if (facts.elf_class == 1)
            text += " 32-bit";
        if (facts.elf_data == elf::data_big_endian)
            text += " big-endian";
        // Any status but program, damaged included, is described as a shared library.
        return text + (what ? what : " shared library");
    }
    case LibraryFormat::pe:
        kind.format = ProgramFormat::pe;
        return describe_machine(kind) + (what ? what : " DLL");
    case LibraryFormat::none:
        break;
    }
    // Reached only for bytes of neither format.
    return "no shared library";
}

}  // namespace executable
