/*
 * Gathers and writes the data files. gather_data_files turns each --data source into named files,
 * walking folders, then sorts them by name and checks the names the way the target tells names
 * apart. write_data_files then writes each file as blocks, each stored deflated or raw, followed
 * by that file's block table. It ends with a head and a deflated index of records that point at
 * the tables. Every name is "/"-separated, and every file gets one modification time, read once.
 */
#include "data_files.hpp"

#include "../../executables/ascii_case.hpp"
#include "../../payload/data_index.hpp"
#include "../../platform/platform.hpp"
#include "../inputs/folder_walk.hpp"
#include "../shared/path_pattern.hpp"
#include "../inputs/script_roots.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A data name holds no "\\": where one is written, on any host, it separates.
bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The steps of a name joined by "/", empty and "." steps dropped. False at
// a ".." step.
bool joined_steps(std::string_view text, std::string& name)
{
    name.clear();
    std::size_t start = 0;
    // The loop runs once past the last separator, so a trailing step is taken too, and an empty
    // text gives an empty name. Example: "a//./b\\c" gives "a/b/c", while "a/../b" stops at ".."
    // and yields false.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end]))
            end++;
        std::string_view step = text.substr(start, end - start);
        if (step == "..")
            return false;
        if (!step.empty() && step != ".") {
            if (!name.empty())
                name += '/';
            name += step;
        }
        start = end + 1;
    }
    return true;
}

// The name of a source given without DEST: below the first root that holds
// it, else below the current folder, else its own file or folder name.
std::string default_name(const std::string& source, const std::vector<std::string>& roots)
{
    // Roots are tried in their order, so when roots overlap, the first one listed names the file.
    PathRules rules = host_path_rules();
    for (const auto& root : roots) {
        std::string below = path_below_root(source, root, rules);
        if (!below.empty())
            return below;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(source, error).lexically_normal();
    fs::path current = fs::current_path(error);
    if (!error) {
        // The current folder itself gets the empty name, which puts a folder's files at the top of
        // the data.
        if (absolute.lexically_normal() == current.lexically_normal())
            return "";
        std::string below = path_below_root(absolute.generic_string(), current.generic_string(), rules);
        if (!below.empty())
            return below;
    }
    // The last resort keeps only the source's last step, so "assets/img" is named "img".
    std::string name;
    joined_steps(source, name);
    auto slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // A source made only of "." steps, or one starting with "..", leaves name empty, so the last
    // step of the absolute path is used instead.
    if (name.empty() || name == "..")
        name = absolute.filename().generic_string();
    return name;
}

std::string joined_name(const std::string& folder, const std::string& below)
{
    return folder.empty() ? below : folder + "/" + below;
}

// Whether the file is the output, left out of the data with a note.
bool is_output(const std::string& path, const std::string& top, const DataChecks& checks,
               const std::optional<platform::FileId>& output)
{
    // With no output file yet, nothing in the folder can be it.
    if (!output || platform::file_id(path.c_str()) != output)
        return false;
    if (!checks.quiet)
        std::fprintf(stderr, "Note: output file %s left out of the data of folder %s\r\n",
                     checks.output_path.c_str(), top.c_str());
    return true;
}

// The files below a folder, as paths below it joined by "/": all but an
// earlier output; a loop of links is left out with a note.
bool files_in_folder(const std::string& top, const DataChecks& checks, std::vector<std::string>& found)
{
    std::optional<platform::FileId> output = platform::file_id(checks.output_path.c_str());
    auto take = [&](const WalkedEntry& entry) {
        // Only files are kept from the walk; any other entry is dropped, and a note is given only
        // when it is a loop of links.
        if (entry.kind == platform::EntryKind::file) {
            if (!is_output(entry.path, top, checks, output))
                found.push_back(entry.below);
        } else if (platform::is_link_loop(entry.path.c_str()) && !checks.quiet) {
            std::fprintf(stderr, "Note: data file %s left out: a loop of links\r\n", entry.path.c_str());
        }
    };
    return walk_folder(top, take);
}

int refuse_name(const DataSource& source)
{
    std::fprintf(stderr, "Data name escapes the program's data: %s (option --data %s=%s)\r\n",
                 source.destination.c_str(), source.source.c_str(), source.destination.c_str());
    return 1;
}

int report_missing(const DataSource& source)
{
    if (platform::is_link_loop(source.source.c_str()))
        std::fprintf(stderr, "Data file or folder is a loop of links: %s\r\n", source.source.c_str());
    else
        std::fprintf(stderr, "Data file or folder not found: %s\r\n", source.source.c_str());
    return 1;
}

int add_source(const DataSource& source, const ScriptSelection& selection, const DataChecks& checks,
               std::vector<DataFile>& files)
{
    // A source must be a folder or a file that platform::file_id finds; anything else is reported
    // as missing or as a loop of links.
    bool folder = platform::is_folder(source.source.c_str());
    if (!folder && !platform::file_id(source.source.c_str()))
        return report_missing(source);
    std::string name;
    if (!source.named)
        name = default_name(source.source, selection.roots);
    else if (!data_destination(source.destination, name))
        return refuse_name(source);
    // A single file needs a name, but a folder may have the empty name, which puts its files at
    // the top.
    if (!folder && name.empty()) {
        std::fprintf(stderr, "Data file has no name: %s\r\n", source.source.c_str());
        return 1;
    }
    if (!folder) {
        files.push_back({source.source, name});
        return 0;
    }
    std::vector<std::string> found;
    if (!files_in_folder(source.source, checks, found))
        return 1;
    std::size_t before = files.size();
    for (const auto& below : found) {
        // Exclude patterns are matched against the path below the folder, not against the whole
        // source path.
        if (!matches_any(selection.excludes, below))
            files.push_back({source.source + "/" + below, joined_name(name, below)});
    }
    // Only what this source added is counted, so files from earlier sources do not hide an empty
    // folder.
    if (files.size() == before && !checks.quiet)
        std::fprintf(stderr, "Note: data folder %s gives no files\r\n", source.source.c_str());
    return 0;
}

// A name as the target's file system tells names apart: on Windows, as
// NTFS does, regardless of the case of letters (ASCII ones).
std::string name_key(const std::string& name, bool windows_names)
{
    std::string key = name;
    if (windows_names) {
        // Only ASCII letters are folded, so names that differ in a non-ASCII letter stay distinct.
        for (char& c : key)
            c = ascii_lower(c);
    }
    return key;
}

int refuse_same_name(const DataFile& first, const DataFile& second)
{
    if (first.name == second.name)
        std::fprintf(stderr, "Two data files under the name %s: %s and %s\r\n", second.name.c_str(),
                     first.path.c_str(), second.path.c_str());
    else
        std::fprintf(stderr, "Two data files whose names differ only in case, which Windows "
                     "does not tell apart: %s (%s) and %s (%s)\r\n", first.name.c_str(),
                     first.path.c_str(), second.name.c_str(), second.path.c_str());
    return 1;
}

int refuse_file_and_folder(const DataFile& file, const DataFile& inside)
{
    std::fprintf(stderr, "Data name %s is both a file (%s) and a folder (holding %s as %s)\r\n",
                 file.name.c_str(), file.path.c_str(), inside.path.c_str(), inside.name.c_str());
    return 1;
}

// Refuses a bad name, two files under one name, and a name that is a file
// and a folder, each as the target tells names apart.
int check_names(const std::vector<DataFile>& files, bool windows_names)
{
    std::map<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < files.size(); i++) {
        if (!payload::is_data_name(files[i].name)) {
            std::fprintf(stderr, "Bad data name %s for file %s\r\n", files[i].name.c_str(),
                         files[i].path.c_str());
            return 1;
        }
        // The map keeps the first index under each key. Because files are sorted by name, the
        // earlier of two clashing files is named first.
        auto [at, added] = by_key.emplace(name_key(files[i].name, windows_names), i);
        if (!added)
            return refuse_same_name(files[at->second], files[i]);
    }
    for (const auto& file : files) {
        std::string key = name_key(file.name, windows_names);
        // Each prefix ending before a "/" is a folder the name lies in. With files "a" and "a/b",
        // the prefix "a" is also a file, so the pair is refused; on Windows, "Doc" and "doc/x"
        // clash the same way.
        for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            auto folder = by_key.find(key.substr(0, slash));
            if (folder != by_key.end())
                return refuse_file_and_folder(files[folder->second], file);
        }
    }
    return 0;
}

// ---- writing ----

// The modification time every data file is given, in seconds since 1970:
// SOURCE_DATE_EPOCH where it is set, else 0. Never the file's own, so that
// touching a file does not change the program.
std::int64_t modification_time()
{
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // An unset or empty variable gives 0 silently; only a value that is set but bad gets the
    // warning.
    if (epoch == nullptr || *epoch == '\0')
        return 0;
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(epoch, &end, 10);
    // end must reach the terminator, strtoll must not overflow, and the first character must be a
    // digit. That last rule refuses a sign or a leading space, which strtoll would accept: "12"
    // gives 12, but "+12", " 12" and "12s" give 0 with the warning.
    if (*end != '\0' || errno != 0 || seconds < 0 || !(*epoch >= '0' && *epoch <= '9')) {
        std::fprintf(stderr, "Warning: SOURCE_DATE_EPOCH is not a number of seconds: %s; "
                     "data files are given the modification time 0\r\n", epoch);
        return 0;
    }
    return seconds;
}

bool is_executable(const std::string& path)
{
    std::error_code error;
    auto permissions = fs::status(path, error).permissions();
    // Only the owner's execute bit counts, and a file whose status cannot be read is not
    // executable.
    return !error && (permissions & fs::perms::owner_exec) != fs::perms::none;
}

// Whether deflating saves enough to be worth an inflate: 3 percent.
bool worth_deflating(std::size_t length, std::size_t deflated)
{
    // The limit is length minus length/32, about 3 percent. A 65536-byte block is stored deflated
    // only when it deflates below 63488 bytes.
    return deflated < length - length / 32;
}

int report_unreadable(const DataFile& file)
{
    std::fprintf(stderr, "Couldn't read data file %s\r\n", file.path.c_str());
    return 1;
}

// Writes one file's blocks and its block table; record receives its facts.
int write_file_blocks(PackContext& ctx, const DataFile& file, std::int64_t mtime,
                      payload::DataRecord& record)
{
    platform::File f(std::fopen(file.path.c_str(), "rb"));
    if (!f)
        return report_unreadable(file);
    std::vector<std::uint8_t> block(payload::data_block_size);
    std::vector<std::uint8_t> table;
    std::uint64_t size = 0;
    std::uint64_t stored_total = 0;
    // An empty file reads no block, so it gets no blocks, an empty table and a block_count of 0.
    for (;;) {
        std::size_t length = std::fread(block.data(), 1, block.size(), f.get());
        if (length == 0)
            break;
        size += length;
        HeapBuffer deflated;
        std::size_t deflated_size = 0;
        if (!deflate_whole(ctx.deflater, {block.data(), length}, deflated, deflated_size))
            return report_write_problem(ctx.options.output_path);
        payload::DataBlock entry;
        // Each block's offset is the output's position before the block is written, so the table
        // can point at deflated and raw blocks alike.
        entry.offset = static_cast<std::uint32_t>(ctx.output.position());
        entry.deflated = worth_deflating(length, deflated_size);
        std::span<const std::uint8_t> bytes = entry.deflated
            ? std::span<const std::uint8_t>(deflated.get(), deflated_size)
            : std::span<const std::uint8_t>(block.data(), length);
        entry.stored_size = static_cast<std::uint32_t>(bytes.size());
        if (!ctx.output.write(bytes))
            return 1;
        // stored_total counts the bytes as stored, deflated or not, and is used only by the report
        // line.
        stored_total += bytes.size();
        auto encoded = payload::encode_data_block(entry);
        table.insert(table.end(), encoded.begin(), encoded.end());
    }
    if (std::ferror(f.get()) || size > payload::max_position)
        return report_unreadable(file);
    record.name = file.name;
    record.size = size;
    record.mtime = mtime;
    record.flags = is_executable(file.path) ? payload::data_flag_executable : 0;
    // Each encoded entry takes data_block_entry_size bytes, so the count follows from the table's
    // length.
    record.block_count = static_cast<std::uint32_t>(table.size() / payload::data_block_entry_size);
    // The table follows the file's last block, and the record points at the table, so the blocks
    // are found through it.
    record.block_table_offset = static_cast<std::uint32_t>(ctx.output.position());
    if (!ctx.output.write(table))
        return 1;
    // A file is reported as deflated when its stored bytes come to fewer than its size, even if
    // some of its blocks were kept raw.
    if (!ctx.options.quiet)
        std::printf("%s (data): %llu => %llu (%s)\r\n", file.name.c_str(),
                    static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(stored_total),
                    stored_total < size ? "deflated" : "stored");
    return 0;
}

int write_index(PackContext& ctx, const std::vector<payload::DataRecord>& records)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& record : records) {
        // Records are laid back to back, each sized by data_record_size for its name, and encoded
        // in place.
        std::size_t at = bytes.size();
        bytes.resize(at + payload::data_record_size(record.name));
        payload::encode_data_record(record, {bytes.data() + at, bytes.size() - at});
    }
    HeapBuffer deflated;
    std::size_t deflated_size = 0;
    // The size limit is checked first, so an index that is too large is reported without being
    // deflated.
    if (bytes.size() > payload::max_data_records_size ||
        !deflate_whole(ctx.deflater, bytes, deflated, deflated_size))
        return report_write_problem(ctx.options.output_path);
    payload::DataHead head;
    head.file_count = static_cast<std::uint32_t>(records.size());
    head.records_stored_size = static_cast<std::uint32_t>(deflated_size);
    head.records_size = static_cast<std::uint32_t>(bytes.size());
    auto encoded = payload::encode_data_head(head);
    // The head comes first and gives both the deflated and the inflated size of the records that
    // follow it.
    return ctx.output.write(encoded) && ctx.output.write({deflated.get(), deflated_size}) ? 0 : 1;
}

}  // namespace

bool data_destination(const std::string& destination, std::string& name)
{
    return joined_steps(destination, name);
}

int gather_data_files(const std::vector<DataSource>& sources, const ScriptSelection& selection,
                      const DataChecks& checks, std::vector<DataFile>& files)
{
    // files is cleared first, so after a failure it holds only what was gathered up to that
    // source.
    files.clear();
    for (const auto& source : sources) {
        if (add_source(source, selection, checks, files) != 0)
            return 1;
    }
    // The sort is stable and compares names byte by byte. Files under one name keep the order of
    // their sources, so check_names names the earlier source first.
    std::stable_sort(files.begin(), files.end(),
                     [](const DataFile& a, const DataFile& b) { return a.name < b.name; });
    return check_names(files, checks.windows_names);
}

int write_data_files(PackContext& ctx, const std::vector<DataFile>& files,
                     std::uint32_t& index_offset)
{
    index_offset = 0;
    // With no files nothing is written, and an offset of 0 tells that there is no index.
    if (files.empty())
        return 0;
    std::vector<payload::DataRecord> records(files.size());
    // The time is read once, so every record gets the same value and there is at most one warning.
    const std::int64_t mtime = modification_time();
    for (std::size_t i = 0; i < files.size(); i++) {
        if (write_file_blocks(ctx, files[i], mtime, records[i]) != 0)
            return 1;
    }
    // The index follows the blocks and tables of every file.
    index_offset = static_cast<std::uint32_t>(ctx.output.position());
    return write_index(ctx, records);
}
