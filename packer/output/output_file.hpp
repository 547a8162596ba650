// The generated executable being written. A regular file (or a new one) is
// written to a temporary file in its folder (platform/temp_output.hpp),
// which takes its place only once complete; anything else (a device, a
// pipe) is written directly. Through a link, all of this is done to the
// link's final target (platform/output_place.hpp); the link stays.
#pragma once

#include "../../platform/platform.hpp"

#include <cstdint>
#include <span>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Yields 0, or 1 once it has reported why the output cannot be opened:
    // a link to a folder, to nothing or in a loop is refused.
    int open(const std::string& path);

    // Writes every byte, or reports why not and yields false: the output
    // would reach 2 GiB (nothing written), or the writing failed.
    bool write(std::span<const std::uint8_t> bytes);

    // Offset of the next byte written, from the start of the file.
    std::uint64_t position() const { return written; }

    // Flushes, closes and puts the file in place.
    bool finish();

    // Throws away the temporary file; a direct output keeps what it got.
    void discard();

    std::FILE* stream() const { return file.get(); }

private:
    platform::File file;
    std::string path;        // as given, for messages
    std::string target;      // the file replaced, the final target of a link
    bool replacing = false;  // written to a temporary file
    std::string temp_path;   // its name, when it has one
    std::uint64_t written = 0;
};

// "Problem when writing to output file ..." naming the output; yields 1.
int report_write_problem(const std::string& output_path);

// "Output file ... would reach 2 GiB"; yields 1.
int report_output_too_large(const std::string& output_path);
