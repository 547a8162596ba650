// A file read whole into memory: a C module, an icon, a manifest, a program
// to list. Nothing the packer reads whole can reach 2 GiB, as no program
// it writes or lists can.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class WholeFileStatus { ok, unreadable, too_large };

// Appends the file's bytes to bytes. too_large: 2 GiB or more (what was
// read is left in bytes).
WholeFileStatus read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes);
