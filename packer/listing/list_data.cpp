/*
 * Lists a program's data files. It checks the data index that lies before the directory and
 * inflates its record stream. It then walks the records, checking each file's blocks and appending
 * one row per file to out. A damaged block adds a line to err and sets the status, but that file's
 * row is still listed, so the other files still show.
 */
#include "list_data.hpp"

#include "../../payload/data_index.hpp"
#include "chunk_facts.hpp"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

void append_line(std::string& text, const char* format, std::uint64_t size, std::uint64_t stored,
                 const char* kind, std::string_view name)
{
    char line[96];
    std::snprintf(line, sizeof line, format, size, stored, kind);
    text += line;
    // The name is appended byte by byte after the formatted columns, so control bytes can be
    // escaped: a tab becomes \x09.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(c));
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    text += "\r\n";
}

// Whether every block of a record can be read back to its length; stored
// receives the bytes its blocks take, deflated whether any is deflated.
bool check_blocks(std::span<const std::uint8_t> file, const payload::DataRecord& record,
                  const payload::DataHead& head, std::uint32_t limit, std::uint64_t& stored,
                  bool& deflated)
{
    // The block table holds block_count entries of data_block_entry_size bytes starting at
    // block_table_offset, with the count widened to size_t before the product.
    auto table = file.subspan(record.block_table_offset,
                              std::size_t(record.block_count) * payload::data_block_entry_size);
    stored = 0;
    deflated = false;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < record.block_count; i++) {
        payload::DataBlock block;
        if (payload::decode_data_block(table, i, record, head, limit, block) != payload::DataStatus::ok)
            return false;
        stored += block.stored_size;
        // A stored block is only decoded. A deflated one is also inflated, and its length must
        // match data_block_length for block i.
        if (!block.deflated)
            continue;
        deflated = true;
        if (!inflate_chunk_bytes(file.subspan(block.offset, block.stored_size), bytes) ||
            bytes.size() != payload::data_block_length(record, head, i))
            return false;
    }
    return true;
}

int damaged_index(std::string& err)
{
    err += "Data index: damaged\r\n";
    return 1;
}

}  // namespace

int list_data(std::span<const std::uint8_t> file, const payload::PayloadTrailer& trailer,
              std::string& out, std::string& err)
{
    if (trailer.data_index == 0)
        return 0;
    // The index and everything it names must end before the directory, so directory_offset bounds
    // every check.
    std::uint32_t limit = trailer.directory_offset;
    payload::DataHead head;
    if (trailer.data_index >= limit || limit > file.size() ||
        payload::decode_data_head(file.subspan(trailer.data_index, limit - trailer.data_index), head) !=
            payload::DataStatus::ok ||
        !payload::data_index_fits(trailer.data_index, head, limit))
        return damaged_index(err);
    std::vector<std::uint8_t> records;
    // The record stream follows the index head. It must inflate to exactly records_size and pass
    // check_data_records before any record is read.
    auto stream = file.subspan(trailer.data_index + payload::data_head_size, head.records_stored_size);
    if (!inflate_chunk_bytes(stream, records) || records.size() != head.records_size ||
        payload::check_data_records(records, head, limit, {}) != payload::DataStatus::ok)
        return damaged_index(err);
    char line[128];
    // For example, three files give "Data: 3 files, ..." and one file gives "Data: 1 file, ...".
    std::snprintf(line, sizeof line,
                  "Data: %" PRIu32 " %s, index at offset %" PRIu32 ", blocks of %" PRIu32 " bytes\r\n",
                  head.file_count, head.file_count == 1 ? "file" : "files", trailer.data_index,
                  head.block_size);
    out += line;
    std::snprintf(line, sizeof line, "%10s  %10s  %-8s  %s\r\n", "Size", "Stored", "Kind", "Data file");
    out += line;
    int status = 0;
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < head.file_count; i++) {
        payload::DataRecord record;
        // position moves through the inflated records, one record per call.
        payload::next_data_record(records, position, head, limit, record);
        std::uint64_t stored = 0;
        bool deflated = false;
        if (!check_blocks(file, record, head, limit, stored, deflated)) {
            err += "Data file " + std::string(record.name) + ": damaged block\r\n";
            status = 1;
        }
        append_line(out, "%10" PRIu64 "  %10" PRIu64 "  %-8s  ", record.size, stored,
                    deflated ? "deflated" : "stored", record.name);
    }
    return status;
}
