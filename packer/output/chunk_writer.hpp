// Writing one chunk of the output: bytes (a script's dump, a C module's
// library) deflated into one zlib stream, appended to the output, entered
// in the module directory under a module name, with the report line.
#pragma once

#include "pack_context.hpp"

#include <cstdint>
#include <span>
#include <string>

// Where a chunk went in the output.
struct ChunkPlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// A module name fits a directory entry. Yields 0, or 1 once "Module name
// too long" has been reported.
int check_module_name(const std::string& name);

// Deflates bytes at level 9, appends the stream and enters it under name
// (which the caller has checked with check_module_name), with the report
// line; place tells where the chunk went. kind ("Script", "C module") and
// source_path name the input in a failure message. Yields 0, or 1 once the
// failure has been reported.
int write_chunk(PackContext& ctx, const char* kind, const std::string& source_path,
                const std::string& name, std::span<const std::uint8_t> bytes, ChunkPlace& place);

// The saving shown in a report line, in percent.
int report_saving(int dump_length, int compressed_size);
