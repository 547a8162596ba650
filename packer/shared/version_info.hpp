// A Windows program's version resource (VS_VERSIONINFO): the fixed part
// with the file and product versions, and one string table, U.S. English
// in Unicode ("040904B0"), with the strings in the order given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using VersionNumbers = std::array<std::uint16_t, 4>;

// Reads one to four numbers from 0 to 65535, separated by dots ("2",
// "1.2", "1.2.3.4"); the numbers not written are 0.
bool parse_version(std::string_view text, VersionNumbers& numbers);

// UTF-8 text as UTF-16; false when text is not well-formed UTF-8.
bool utf8_to_utf16(std::string_view text, std::u16string& out);

struct VersionInfo {
    VersionNumbers file_version{};
    VersionNumbers product_version{};
    // Key and value, UTF-16.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The resource's bytes; empty when it would pass the 65,535 bytes its
// length field can tell.
std::vector<std::uint8_t> version_resource(const VersionInfo& info);
