// The data files of a built program in its listing (--list): each file's
// name, size, stored size and whether it is deflated, every block checked.
#pragma once

#include "../../payload/payload.hpp"

#include <cstdint>
#include <span>
#include <string>

// Appends the data lines of the program's file to out and one line per
// fault to err. Nothing when the trailer names no data index. Yields 0, or
// 1 when the index or a block cannot be read.
int list_data(std::span<const std::uint8_t> file, const payload::PayloadTrailer& trailer,
              std::string& out, std::string& err);
