/*
 * Parses an icon file's 6-byte header and 16-byte directory entries into IconImage values whose
 * bytes are spans into the file, so the file's buffer must outlive them. icon_group writes the
 * resource directory for the same images: the same header, then 14-byte entries, each repeating
 * the first 12 bytes of a directory entry and ending with a 16-bit resource number in place of the
 * file offset.
 */
#include "ico_file.hpp"
#include "little_endian.hpp"

#include <algorithm>

namespace ico {

namespace {

using le::load_u16;
using le::load_u32;

constexpr std::size_t header_size = 6;
constexpr std::size_t entry_size = 16;
constexpr std::size_t group_entry_size = 14;
constexpr std::uint16_t type_icon = 1;

}  // namespace

IcoStatus read_ico(std::span<const std::uint8_t> file, std::vector<IconImage>& images)
{
    images.clear();
    if (file.empty())
        return IcoStatus::empty;
    if (file.size() < header_size)
        return IcoStatus::truncated;
    if (load_u16(file, 0) != 0 || load_u16(file, 2) != type_icon)
        return IcoStatus::not_icon;
    std::size_t count = load_u16(file, 4);
    if (count == 0)
        return IcoStatus::no_image;
    // The count is at most 65535, so the product cannot overflow; three images, for example, need
    // 6 + 48 = 54 bytes.
    if (file.size() < header_size + count * entry_size)
        return IcoStatus::truncated;
    for (std::size_t i = 0; i < count; i++) {
        std::size_t at = header_size + i * entry_size;
        std::uint64_t size = load_u32(file, at + 8);
        std::uint64_t offset = load_u32(file, at + 12);
        // The offset is checked first, so the subtraction cannot wrap. The list is cleared so a
        // failure returns no partial list.
        if (size == 0 || offset > file.size() || size > file.size() - offset) {
            images.clear();
            return IcoStatus::outside;
        }
        IconImage image;
        std::copy_n(file.begin() + at, sizeof image.entry, image.entry);
        image.bytes = file.subspan(offset, size);
        images.push_back(image);
    }
    return IcoStatus::ok;
}

const char* describe(IcoStatus status)
{
    switch (status) {
    case IcoStatus::ok:
        return "is an icon";
    case IcoStatus::empty:
        return "is empty";
    case IcoStatus::truncated:
        return "is truncated";
    case IcoStatus::not_icon:
        return "is not an icon (.ico) file";
    case IcoStatus::no_image:
        return "holds no image";
    case IcoStatus::outside:
        return "has an image that lies outside the file";
    }
    // Only reached for a value outside the enumeration.
    return "cannot be read";
}

std::vector<std::uint8_t> icon_group(const std::vector<IconImage>& images, std::uint16_t first_id)
{
    // The zero fill leaves the reserved word and the count's bytes set below as the only non-zero
    // header fields.
    std::vector<std::uint8_t> group(header_size + images.size() * group_entry_size, 0);
    group[2] = type_icon;
    group[4] = static_cast<std::uint8_t>(images.size());
    group[5] = static_cast<std::uint8_t>(images.size() >> 8);
    for (std::size_t i = 0; i < images.size(); i++) {
        std::size_t at = header_size + i * group_entry_size;
        std::copy_n(images[i].entry, sizeof images[i].entry, group.begin() + at);
        // The number wraps at 16 bits: with first_id 65535, a second image gets 0.
        std::uint16_t id = static_cast<std::uint16_t>(first_id + i);
        group[at + 12] = static_cast<std::uint8_t>(id);
        group[at + 13] = static_cast<std::uint8_t>(id >> 8);
    }
    return group;
}

}  // namespace ico
