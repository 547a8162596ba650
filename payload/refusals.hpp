// The runtime's refusals of a program it cannot run, and of a chunk it
// cannot load: written by the runtime stubs, and shown by the packer's
// --list for a program that the runtime would refuse.
// Part of the runtime stubs: no C++ library, no printf family (on Windows
// it would bring a second formatter of its own into the stubs).
#pragma once

#include "payload.hpp"

#include <cstddef>
#include <string_view>

namespace payload::refusal {

// How a refusal of the program's own file begins.
inline constexpr char invalid_executable[] = "Invalid executable ! ";

// A module directory that contradicts itself or lies outside the file.
inline constexpr char corrupted_directory[] = "Invalid executable ! corrupted module directory\r\n";
static_assert(std::string_view(corrupted_directory).starts_with(invalid_executable));

// A chunk that lies outside the file, or that cannot be read.
inline constexpr char unreadable_chunk[] = "Unable to read into the executable file";

// A chunk that is no whole zlib stream.
inline constexpr char damaged_chunk[] = "Error during data decompression";

// A chunk that is a dump of the other engine: the
// module's name, the engine of the dump, the program's engine; a format for
// lua_pushfstring.
inline constexpr char other_engine_chunk[] = "%s: its bytecode is for %s; this program runs %s";

// A chunk too large for the memory left.
inline constexpr char chunk_memory[] = "Not enough memory to read the embedded module";

// The windowed stub's only report of a program it cannot start.
inline constexpr char cannot_start[] =
    "Unable to run this program; corrupted executable, permission problem or "
    "insufficient memory\r\n";

// Room for the refusal of a trailer, its NUL included.
constexpr std::size_t invalid_trailer_capacity = 160;

// Writes the refusal of a trailer that trailer_is_valid rejects, with its
// NUL, into out: the magic found and the one expected as 64-bit numbers,
// and the entry count read as a signed number.
void invalid_trailer(const PayloadTrailer& trailer, char (&out)[invalid_trailer_capacity]);

}  // namespace payload::refusal
