// A Windows program's resource tree as a flat list of resources (type,
// name, language, data), read from its image and written back as the bytes
// of a new resource section. Reading checks every offset against the image.
#pragma once

#include "pe_sections.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pe {

// A resource type or name: a number, or a string (UTF-16).
struct ResourceKey {
    bool named = false;
    std::uint16_t id = 0;
    std::u16string name;

    static ResourceKey number(std::uint16_t id) { return {false, id, {}}; }
    bool operator==(const ResourceKey&) const = default;
};

// The order of entries in a resource directory: names first (by their
// UTF-16 code units), then numbers, ascending.
bool key_before(const ResourceKey& a, const ResourceKey& b);

struct Resource {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    std::uint32_t codepage = 0;
    std::vector<std::uint8_t> data;
};

enum class TreeStatus { ok, damaged };

// Reads every resource of the image's resource directory, in the tree's
// order. An image without one has none. damaged: the tree points outside
// the image, is not three levels deep (type, name, language), or would
// copy more data than the image holds.
TreeStatus read_resource_tree(std::span<const std::uint8_t> image, const ImageLayout& layout,
                              std::vector<Resource>& resources);

// Sorts resources into the order their tree lists them in.
void sort_resources(std::vector<Resource>& resources);

// The bytes of a resource section holding resources (sorted), to be placed
// at rva: directories, data entries, names, then the data, each piece
// aligned to 8 bytes. No time stamps: the same resources give the same
// bytes.
std::vector<std::uint8_t> write_resource_tree(const std::vector<Resource>& resources,
                                              std::uint32_t rva);

}  // namespace pe
