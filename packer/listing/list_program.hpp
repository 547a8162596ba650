// --list PROGRAM: what a built program holds, read without running it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The listing of a program held in memory, shown under the name given:
// the report for the standard output into out, one line per fault into
// err. Yields 0 when every chunk inflates and fits the base, 1 otherwise.
int list_program_bytes(std::string_view name, std::span<const std::uint8_t> file,
                       std::string& out, std::string& err);

// Reads the program at path and prints its listing. Yields 0 or 1, as
// list_program_bytes, or 1 when the file cannot be read.
int list_program(const char* path);
