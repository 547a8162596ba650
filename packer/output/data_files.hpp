// The data files packed with a program (--data): chosen and named before
// anything is written, then written behind the chunks, block by block,
// with their block tables and the data index (payload/data_index.hpp).
#pragma once

#include "../options/data_options.hpp"
#include "pack_context.hpp"
#include "../options/selection_options.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct DataFile {
    std::string path;  // where it is read from
    std::string name;  // the name it is packed under
};

// What the target and the output decide about the files gathered.
struct DataChecks {
    std::string output_path;     // left out of a folder given with --data, with a note
    bool windows_names = false;  // names that differ only in case are one name
    bool quiet = false;          // no notes
};

// The name DEST gives, "/"-separated with its empty and "." steps dropped
// ("\\" separates too, on every host); empty names the top of the data (for a
// folder's files). False at a ".." step, which could leave the data.
bool data_destination(const std::string& destination, std::string& name);

// The files of every --data source, folders walked (without the files an
// --exclude pattern matches below them, and without the output), each
// named, sorted by name. Refused with a message naming the file: a source
// that does not exist or is a loop of links, a name that escapes, two files
// under one name (on Windows, names that differ only in case), a name that
// is a file and a folder. A note names a folder that gives no files and a
// loop of links met inside one, left out. Yields 0, or 1 once the failure
// has been reported.
int gather_data_files(const std::vector<DataSource>& sources, const ScriptSelection& selection,
                      const DataChecks& checks, std::vector<DataFile>& files);

// Writes the files' blocks, their block tables and the data index at the
// output's position; index_offset receives where the index starts (0 when
// there are no files). Yields 0, or 1 once the failure has been reported.
int write_data_files(PackContext& ctx, const std::vector<DataFile>& files,
                     std::uint32_t& index_offset);
