// --list PROGRAM: reads a built program as the runtime would, without
// running it, and reports the base, the signature and every directory
// entry, with each chunk inflated and its dump's frame layout checked
// against the base.
#include "list_program.hpp"

#include "../../payload/bytecode_dump.hpp"
#include "../../payload/dump_engine.hpp"
#include "../../payload/payload.hpp"
#include "../../payload/payload_end.hpp"
#include "../../payload/refusals.hpp"
#include "../../executables/pe_image.hpp"
#include "../../executables/program_kind.hpp"
#include "../../executables/library_facts.hpp"
#include "../../executables/library_route.hpp"
#include "../../executables/pe_imports.hpp"
#include "../shared/base_layout.hpp"
#include "../inputs/c_module_check.hpp"
#include "chunk_facts.hpp"
#include "../inputs/dll_chains.hpp"
#include "../shared/init_alias.hpp"
#include "list_data.hpp"
#include "../options/program_engine.hpp"
#include "../shared/whole_file.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

void append_format(std::string& text, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        text.append(line, std::min<std::size_t>(std::size_t(n), sizeof line - 1));
}

// A module name as shown: control bytes written as \xNN, so that a name
// cannot move the cursor or change the terminal.
std::string shown_name(std::string_view name)
{
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            append_format(shown, "\\x%02X", unsigned(c));
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

const char* frames_of(BaseLayout layout)
{
    switch (layout) {
    case BaseLayout::layout_32bit:
        return "32-bit frames";
    case BaseLayout::layout_gc64:
        return "GC64 frames";
    case BaseLayout::unknown:
        break;
    }
    return "frame layout unknown";
}

struct Listing {
    std::string_view name;
    std::span<const std::uint8_t> file;
    BaseLayout layout = BaseLayout::unknown;
    std::optional<ProgramEngine> engine;  // as the base's exports tell it
    std::string out;
    std::string err;
    int status = 0;

    void fault(std::uint32_t entry, std::string_view module, const char* what)
    {
        append_format(err, "Entry %" PRIu32 " (", entry);
        err += shown_name(module);
        err += "): ";
        err += what;
        err += "\r\n";
        status = 1;
    }
};

// The program's head: size, base and signature. Yields where its payload
// ends: before the certificate table of a signed Windows program.
std::size_t list_head(Listing& l)
{
    auto head = l.file.first(std::min(l.file.size(), pe::header_read_size));
    executable::ProgramKind kind = executable::read_program_kind(head);
    l.layout = base_layout(head);
    l.out += "File: ";
    l.out += l.name;
    l.out += ", " + std::to_string(l.file.size()) + " bytes\r\n";
    l.engine = program_engine(l.file);
    l.out += "Base: " + executable::describe_program_kind(kind) + ", ";
    if (l.engine == ProgramEngine::lua54)
        l.out += std::string("engine ") + engine_name(*l.engine) + "\r\n";
    else
        l.out += std::string(frames_of(l.layout)) + "\r\n";

    std::size_t end = payload::signed_payload_end(l.file);
    if (end == l.file.size()) {
        l.out += "Signed: no\r\n";
        return end;
    }
    pe::ImageFacts image;
    pe::read_image_facts(head, image);
    append_format(l.out, "Signed: yes, certificate table of %" PRIu32 " bytes at offset %" PRIu32 "\r\n",
                  image.certificate_size, image.certificate_offset);
    return end;
}

// The runtime's own message for a file whose trailer it refuses.
void report_invalid(Listing& l, std::span<const std::uint8_t> payload_bytes)
{
    l.status = 1;
    if (payload_bytes.size() < payload::trailer_size) {
        l.err += payload::refusal::invalid_executable + std::to_string(payload_bytes.size()) +
                 " bytes hold no payload trailer\r\n";
        return;
    }
    auto trailer = payload::decode_trailer(
        payload_bytes.subspan(payload_bytes.size() - payload::trailer_size).first<payload::trailer_size>());
    char refusal[payload::refusal::invalid_trailer_capacity];
    payload::refusal::invalid_trailer(trailer, refusal);
    l.err += refusal;
}

// Where the payload starts: at the first chunk inside the file, or at the
// directory when it comes first.
std::uint32_t payload_start(const Listing& l, const payload::PayloadTrailer& trailer,
                            const std::vector<payload::ModuleRecord>& records)
{
    std::uint32_t start = trailer.directory_offset;
    for (const auto& r : records)
        if (std::uint64_t(r.chunk_offset) + r.chunk_size <= l.file.size())
            start = std::min(start, r.chunk_offset);
    return start;
}

// For each entry that is the extra init name of an earlier module (see
// init_aliases), the number of that module's entry; -1 for the others.
std::vector<std::int64_t> alias_sources(const std::vector<payload::ModuleRecord>& records)
{
    using Key = std::tuple<std::string_view, std::uint32_t, std::uint32_t>;
    std::map<Key, std::size_t> aliases;
    std::vector<std::int64_t> sources(records.size(), -1);
    for (std::size_t i = 0; i < records.size(); i++) {
        const auto& r = records[i];
        auto found = aliases.find(Key(r.name, r.chunk_offset, r.chunk_size));
        if (found != aliases.end())
            sources[i] = std::int64_t(found->second);
        std::string_view alias = init_alias(r.name);
        if (i > 0 && !alias.empty())
            aliases.emplace(Key(alias, r.chunk_offset, r.chunk_size), i);
    }
    return sources;
}

constexpr const char* row_format = "%*s  %10s  %10s  %10s  %7s  %5s  %-8s  %-6s  %-4s  ";

struct Row {
    std::string number, offset, compressed, inflated = "-", version = "-", flags = "-", debug = "-",
                                                     frames = "-", fits = "-";
};

void append_row(std::string& out, int number_width, const Row& row, std::string_view module)
{
    append_format(out, row_format, number_width, row.number.c_str(), row.offset.c_str(),
                  row.compressed.c_str(), row.inflated.c_str(), row.version.c_str(),
                  row.flags.c_str(), row.debug.c_str(), row.frames.c_str(), row.fits.c_str());
    out += module;
    out += "\r\n";
}

// A dump of Lua 5.4: its version; it fits a base of 5.4 only.
void describe_lua54_dump(Listing& l, std::uint32_t number, std::string_view module, Row& row)
{
    row.version = "lua5.4";
    if (!l.engine) {
        row.fits = "?";
    } else if (*l.engine == ProgramEngine::lua54) {
        row.fits = "yes";
    } else {
        row.fits = "no";
        l.fault(number, module, "its bytecode is for lua5.4; this program runs luajit");
    }
}

// Fills the columns of a dump's head and tells whether it fits the base.
void describe_dump(Listing& l, std::uint32_t number, std::string_view module,
                   const ChunkFacts& facts, Row& row)
{
    std::span<const std::uint8_t> head(facts.head.data(), facts.head_size);
    if (payload::dump_engine(head) == payload::DumpEngine::lua54) {
        describe_lua54_dump(l, number, module, row);
        return;
    }
    if (l.engine == ProgramEngine::lua54 && payload::dump_engine(head) == payload::DumpEngine::luajit) {
        row.version = "luajit";
        row.fits = "no";
        l.fault(number, module, "its bytecode is for luajit; this program runs lua5.4");
        return;
    }
    auto header = payload::read_dump_header(head);
    switch (header.kind) {
    case payload::DumpKind::text:
        // The engine compiles source text in any base.
        row.version = "text";
        row.fits = "yes";
        return;
    case payload::DumpKind::malformed:
        row.version = "?";
        row.fits = "no";
        l.fault(number, module, "cannot load malformed bytecode");
        return;
    case payload::DumpKind::bytecode:
        break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, header.version);
    row.version = text;
    std::snprintf(text, sizeof text, "0x%02" PRIX32, header.flags);
    row.flags = text;
    row.debug = header.flags & payload::dump_stripped ? "stripped" : "included";
    const bool gc64 = header.flags & payload::dump_gc64;
    row.frames = gc64 ? "GC64" : "32-bit";
    if (l.layout == BaseLayout::unknown) {
        row.fits = "?";
    } else if (gc64 == (l.layout == BaseLayout::layout_gc64)) {
        row.fits = "yes";
    } else {
        row.fits = "no";
        l.fault(number, module,
                gc64 ? "cannot load incompatible bytecode: GC64 frames in a base of 32-bit frames"
                     : "cannot load incompatible bytecode: 32-bit frames in a base of GC64 frames");
    }
}

using ChunkKey = std::pair<std::uint32_t, std::uint32_t>;

// A library among the entries, read once for all the entries of its chunk:
// its facts, and for a Windows DLL, the entries of the packed DLLs that
// import it and how the program loads it.
struct ListedLibrary {
    executable::LibraryFacts facts;
    ChunkFacts chunk_facts;
    std::vector<std::size_t> needed_by;
    bool imports_dll = false;      // it imports a packed DLL
    bool imported_by_dll = false;  // a packed DLL imports it
    pe::RouteDecision route{pe::Route::memory, pe::RouteReason::none};
};

struct Libraries {
    std::map<ChunkKey, ListedLibrary> chunks;
    std::map<std::string_view, std::size_t> entries;  // each name's first entry
    std::vector<bool> dll_names;  // the entries a packed DLL's import finds
};

bool is_dll(const ListedLibrary& library)
{
    return library.facts.format == executable::LibraryFormat::pe &&
           library.facts.status == executable::LibraryStatus::library;
}

// Reads each library chunk once, its format none when it holds no ELF or
// PE file after all.
void read_libraries(const Listing& l, const std::vector<payload::ModuleRecord>& records, Libraries& libraries)
{
    libraries.dll_names.assign(records.size(), false);
    for (std::size_t i = 0; i < records.size(); i++) {
        const auto& r = records[i];
        libraries.entries.emplace(r.name, i);
        const ChunkKey key(r.chunk_offset, r.chunk_size);
        if (r.chunk_offset > payload::max_position || std::uint64_t(r.chunk_offset) + r.chunk_size > l.file.size() ||
            libraries.chunks.count(key) != 0)
            continue;
        auto chunk = l.file.subspan(r.chunk_offset, r.chunk_size);
        std::vector<std::uint8_t> bytes;
        ChunkFacts facts = inflate_chunk_facts(chunk, &bytes);
        if (!facts.inflated || !facts.library)
            continue;
        ListedLibrary library;
        library.facts = executable::read_library_facts(bytes);
        library.chunk_facts = facts;
        libraries.chunks.emplace(key, std::move(library));
    }
}

// Links each DLL to the packed DLLs it imports, found as the runtime finds
// them: under the import's lower-case name; then chooses each DLL's route.
void link_dlls(const std::vector<payload::ModuleRecord>& records, Libraries& libraries)
{
    std::set<ChunkKey> linked;
    for (std::size_t i = 0; i < records.size(); i++) {
        const ChunkKey key(records[i].chunk_offset, records[i].chunk_size);
        auto importer = libraries.chunks.find(key);
        if (importer == libraries.chunks.end() || !is_dll(importer->second) || !linked.insert(key).second)
            continue;
        for (const auto& imported : importer->second.facts.needed) {
            auto entry = libraries.entries.find(dll_entry_name(imported));
            if (entry == libraries.entries.end())
                continue;
            const auto& r = records[entry->second];
            auto found = libraries.chunks.find({r.chunk_offset, r.chunk_size});
            if (found == libraries.chunks.end() || found == importer || !is_dll(found->second))
                continue;
            libraries.dll_names[entry->second] = true;
            found->second.imported_by_dll = true;
            importer->second.imports_dll = importer->second.imports_dll || pe::links_chain(imported);
            // Imported and delay-loaded too, it needs it once.
            auto& needed_by = found->second.needed_by;
            if (needed_by.empty() || needed_by.back() != i)
                needed_by.push_back(i);
        }
    }
    for (auto& [key, library] : libraries.chunks) {
        if (is_dll(library))
            library.route = pe::library_route(library.facts.dll,
                                              pe::in_chain(library.imports_dll, library.imported_by_dll));
    }
}

// A DLL's route in words, and for one that opens no module the entries of
// the packed DLLs that need it.
std::string describe_dll(const ListedLibrary& library, const std::vector<payload::ModuleRecord>& records)
{
    std::string text;
    if (library.facts.openers.empty()) {
        text = "; opens no module";
        for (std::size_t i = 0; i < library.needed_by.size(); i++)
            text += (i == 0 ? ", needed by " : " ") + shown_name(records[library.needed_by[i]].name);
    }
    if (library.route.route == pe::Route::memory)
        return text + "; memory";
    return text + "; system loader: " + pe::route_reason_text(library.route.reason);
}

// The row and the note of a chunk that holds a C module's library: its
// kind and openers, how a DLL loads, and whether it is built for the base.
// False when the chunk holds no ELF or PE file after all.
bool describe_library_chunk(Listing& l, std::uint32_t number, std::string_view module,
                            const ListedLibrary& library, const std::vector<payload::ModuleRecord>& records,
                            Row& row, std::string& note)
{
    const executable::LibraryFacts& facts = library.facts;
    if (facts.format == executable::LibraryFormat::none)
        return false;
    note = " (C module: " + executable::describe_library(facts);
    if (facts.status != executable::LibraryStatus::library) {
        row.fits = "no";
        note += ")";
        l.fault(number, module, "the C module is no shared library that can be read");
        return true;
    }
    for (std::size_t i = 0; i < facts.openers.size(); i++)
        note += (i == 0 ? "; " : " ") + facts.openers[i];
    if (is_dll(library))
        note += describe_dll(library, records);
    else if (facts.openers.empty())
        note += "; no openers";
    note += ")";
    auto head = l.file.first(std::min(l.file.size(), pe::header_read_size));
    if (library_fits_base(facts, executable::read_program_kind(head))) {
        row.fits = "yes";
    } else {
        row.fits = "no";
        l.fault(number, module, "a C module built for another system or machine than the base's");
    }
    return true;
}

void list_entries(Listing& l, const std::vector<payload::ModuleRecord>& records)
{
    int width = 1;
    for (std::size_t n = records.size() - 1; n >= 10; n /= 10)
        width++;
    append_row(l.out, width,
               {"#", "Offset", "Compressed", "Inflated", "Version", "Flags", "Debug", "Frames", "Fits"},
               "Module");
    auto sources = alias_sources(records);
    Libraries libraries;
    read_libraries(l, records, libraries);
    link_dlls(records, libraries);
    std::string note;
    // The first entry of each library's chunk, which the others name.
    std::map<ChunkKey, std::size_t> firsts;
    for (std::size_t i = 0; i < records.size(); i++) {
        const auto& r = records[i];
        auto number = static_cast<std::uint32_t>(i);
        Row row{std::to_string(i), std::to_string(r.chunk_offset), std::to_string(r.chunk_size)};
        std::string module = shown_name(r.name);
        if (sources[i] >= 0)
            module += " (init name, chunk of #" + std::to_string(sources[i]) + ")";
        // As the runtime reads a chunk: from the whole file, at a position
        // its signed 32-bit seek reaches.
        const ChunkKey key(r.chunk_offset, r.chunk_size);
        auto library = libraries.chunks.find(key);
        if (r.chunk_offset > payload::max_position ||
            std::uint64_t(r.chunk_offset) + r.chunk_size > l.file.size()) {
            l.fault(number, r.name, payload::refusal::unreadable_chunk);
        } else {
            auto chunk = l.file.subspan(r.chunk_offset, r.chunk_size);
            // A library's chunk was inflated when it was read.
            const ChunkFacts facts =
                library != libraries.chunks.end() ? library->second.chunk_facts : inflate_chunk_facts(chunk);
            if (!facts.inflated) {
                l.fault(number, r.name, payload::refusal::damaged_chunk);
            } else if (facts.library && library != libraries.chunks.end() &&
                       describe_library_chunk(l, number, r.name, library->second, records, row, note)) {
                row.inflated = std::to_string(facts.inflated_size);
                auto first = firsts.find(key);
                if (first == firsts.end())
                    firsts.emplace(key, i);
                const std::string& soname = library->second.facts.soname;
                if (first != firsts.end() && r.name == soname && !soname.empty())
                    module += " (soname, chunk of #" + std::to_string(first->second) + ")";
                else if (first != firsts.end() && libraries.dll_names[i])
                    module += " (DLL name, chunk of #" + std::to_string(first->second) + ")";
                else if (sources[i] < 0)
                    module += note;
            } else {
                row.inflated = std::to_string(facts.inflated_size);
                describe_dump(l, number, r.name, facts, row);
            }
        }
        append_row(l.out, width, row, module);
    }
}

}  // namespace

int list_program_bytes(std::string_view name, std::span<const std::uint8_t> file,
                       std::string& out, std::string& err)
{
    Listing l;
    l.name = name;
    l.file = file;
    std::size_t end = list_head(l);
    auto payload_bytes = file.first(end);
    payload::PayloadTrailer trailer;
    std::vector<payload::ModuleRecord> records;
    switch (payload::read_payload(payload_bytes, trailer, records)) {
    case payload::PayloadStatus::ok:
        break;
    case payload::PayloadStatus::unreadable:
    case payload::PayloadStatus::invalid:
        report_invalid(l, payload_bytes);
        break;
    case payload::PayloadStatus::corrupted:
        l.err += payload::refusal::corrupted_directory;
        l.status = 1;
        break;
    }
    if (l.status == 0) {
        append_format(l.out, "Payload: from offset %" PRIu32 ", %" PRIu32 " %s, directory of %" PRIu32
                             " bytes at offset %" PRIu32 "\r\n",
                      payload_start(l, trailer, records), trailer.entry_count,
                      trailer.entry_count == 1 ? "entry" : "entries", trailer.directory_size,
                      trailer.directory_offset);
        list_entries(l, records);
        if (list_data(payload_bytes, trailer, l.out, l.err) != 0)
            l.status = 1;
    }
    out = std::move(l.out);
    err = std::move(l.err);
    return l.status;
}

int list_program(const char* path)
{
    std::vector<std::uint8_t> file;
    switch (read_whole_file(path, file)) {
    case WholeFileStatus::ok:
        break;
    case WholeFileStatus::too_large:
        std::fprintf(stderr, "Program %s is 2 GiB or larger: no payload can be read in it\r\n", path);
        return 1;
    case WholeFileStatus::unreadable:
        std::fprintf(stderr, "Couldn't read program %s\r\n", path);
        return 1;
    }
    std::string out, err;
    int status = list_program_bytes(path, file, out, err);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}
