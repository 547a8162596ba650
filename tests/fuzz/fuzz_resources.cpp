// A Windows program's resource tree and an .ico file, read from any bytes:
// every read stays inside them. A tree that reads is written into a new
// section and must read back the same.
#include "executables/ico_file.hpp"
#include "executables/pe_resources.hpp"
#include "executables/pe_sections.hpp"

#include <cstdint>
#include <vector>

namespace {

// Compares field by field in order, so both lists must hold the resources in the same order.
bool same(const std::vector<pe::Resource>& a, const std::vector<pe::Resource>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (!(a[i].type == b[i].type) || !(a[i].name == b[i].name) ||
            a[i].language != b[i].language || a[i].codepage != b[i].codepage ||
            a[i].data != b[i].data)
            return false;
    }
    return true;
}

void fuzz_tree(std::span<const std::uint8_t> file)
{
    pe::ImageLayout layout;
    if (pe::read_image_layout(file, layout) != pe::LayoutStatus::ok)
        return;
    std::vector<pe::Resource> resources;
    if (pe::read_resource_tree(file, layout, resources) != pe::TreeStatus::ok)
        return;
    // Only this list is sorted, not back, so the written tree must read back already in this
    // order.
    pe::sort_resources(resources);
    // The new section's address is chosen before writing, and the same rva is passed on, because
    // the tree's offsets are built from it.
    std::uint32_t rva = pe::next_section_rva(layout);
    auto tree = pe::write_resource_tree(resources, rva);
    // The input is read-only, so the section is added to a copy.
    std::vector<std::uint8_t> image(file.begin(), file.end());
    if (pe::add_resource_section(image, layout, tree, rva) != pe::AddStatus::ok)
        return;
    pe::ImageLayout after;
    std::vector<pe::Resource> back;
    if (pe::read_image_layout(image, after) != pe::LayoutStatus::ok ||
        pe::read_resource_tree(image, after, back) != pe::TreeStatus::ok || !same(resources, back))
        __builtin_trap();
}

void fuzz_ico(std::span<const std::uint8_t> file)
{
    std::vector<ico::IconImage> images;
    if (ico::read_ico(file, images) != ico::IcoStatus::ok)
        return;
    for (const auto& image : images) {
        // Each image's bytes must be a view into the input file.
        if (image.bytes.data() < file.data() ||
            image.bytes.data() + image.bytes.size() > file.data() + file.size())
            __builtin_trap();
    }
    // A 6-byte head plus 14 bytes per image: three images give 6 + 42 = 48.
    if (ico::icon_group(images, 1).size() != 6 + 14 * images.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> file(data, size);
    fuzz_tree(file);
    fuzz_ico(file);
    return 0;
}
