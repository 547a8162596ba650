// An .ico file: its directory and the bytes of each image (a DIB or a PNG
// file), checked against the file, and the icon group resource that lists
// the same images as the program's icons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ico {

struct IconImage {
    // The directory entry's first 12 bytes, as the icon group repeats them:
    // width, height, colour count, reserved, planes, bits per pixel, size.
    std::uint8_t entry[12] = {};
    std::span<const std::uint8_t> bytes;
};

enum class IcoStatus { ok, empty, truncated, not_icon, no_image, outside };

// Reads the directory of an .ico file held in file. empty: no byte;
// truncated: shorter than its header or directory; not_icon: the header
// is not an icon's (a cursor, say); no_image: a directory of no entry;
// outside: an entry whose image lies (partly) outside the file or is
// empty.
IcoStatus read_ico(std::span<const std::uint8_t> file, std::vector<IconImage>& images);

// What a status means, for a message: "is empty", ...
const char* describe(IcoStatus status);

// The icon group resource (GRPICONDIR) for images whose icon resources get
// the numbers first_id, first_id + 1, ...
std::vector<std::uint8_t> icon_group(const std::vector<IconImage>& images, std::uint16_t first_id);

}  // namespace ico
