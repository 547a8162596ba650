/*
 * Rewrites a Windows base's resources for the output. It reads the resource tree, swaps in the
 * icon, version information and manifest the options ask for, sorts the list and writes it into a
 * newly added section. load_resource_inputs reads and checks the icon and manifest files
 * beforehand, check_windows_base refuses non-Windows bases early, and apply_resources edits the
 * image in place. Each failure is printed to stderr and yields 1.
 */
#include "program_resources.hpp"

#include "../../executables/ascii_case.hpp"
#include "../../executables/little_endian.hpp"
#include "../../executables/pe_image.hpp"
#include "../../executables/pe_resources.hpp"
#include "../shared/module_name.hpp"
#include "../shared/program_manifest.hpp"
#include "../shared/version_info.hpp"
#include "../shared/whole_file.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The language given to new resources when there is no base resource to take it from.
constexpr std::uint16_t language_us_english = 0x0409;
constexpr std::uint16_t manifest_id = 1;
constexpr std::uint16_t version_id = 1;

std::string without_exe(const std::string& name)
{
    // Strips a trailing .exe in any ASCII case, but only when something comes before it:
    // "tool.EXE" gives "tool", while ".exe" stays as it is.
    if (name.size() > 4 && ends_with_ascii_folded(name, ".exe"))
        return name.substr(0, name.size() - 4);
    return name;
}

bool any_version_option(const ResourceOptions& o)
{
    // Any one of these six fields causes a version resource to be built.
    return !o.product_name.empty() || !o.product_version.empty() || !o.file_version.empty() ||
           !o.file_description.empty() || !o.company_name.empty() || !o.copyright.empty();
}

// The strings of the version resource, in a fixed order, those not given
// left out. Every value has been checked as UTF-8 (the output's name is
// taken as it is when it is not).
pe::Resource version_for(const ResourceOptions& o, const std::string& output_path)
{
    std::string file_name = file_name_of(output_path);
    // FileDescription falls back to the file name without .exe. InternalName always uses that
    // shortened name, and OriginalFilename keeps the full name.
    const std::pair<const char16_t*, std::string> fields[] = {
        {u"CompanyName", o.company_name},
        {u"FileDescription", o.file_description.empty() ? without_exe(file_name) : o.file_description},
        {u"FileVersion", o.file_version},
        {u"InternalName", without_exe(file_name)},
        {u"LegalCopyright", o.copyright},
        {u"OriginalFilename", file_name},
        {u"ProductName", o.product_name},
        {u"ProductVersion", o.product_version},
    };
    VersionInfo info;
    // An absent version is parsed from "0" instead of from the empty string.
    parse_version(o.file_version.empty() ? "0" : o.file_version, info.file_version);
    parse_version(o.product_version.empty() ? "0" : o.product_version, info.product_version);
    for (const auto& [key, value] : fields) {
        std::u16string text;
        // Empty values are skipped, whether given or fallen back to, so they add no string.
        if (value.empty())
            continue;
        // Text that does not convert from UTF-8 is widened byte by byte instead.
        if (!utf8_to_utf16(value, text))
            text.assign(value.begin(), value.end());
        info.strings.emplace_back(key, text);
    }
    pe::Resource r;
    r.type = pe::ResourceKey::number(pe::type_version);
    r.name = pe::ResourceKey::number(version_id);
    r.language = language_us_english;
    r.data = version_resource(info);
    return r;
}

bool has_type(const pe::Resource& r, std::uint16_t type)
{
    // Only numeric type keys match, so a named type never counts as a standard one.
    return !r.type.named && r.type.id == type;
}

void remove_type(std::vector<pe::Resource>& resources, std::uint16_t type)
{
    std::erase_if(resources, [&](const pe::Resource& r) { return has_type(r, type); });
}

// The icon group and its icons replace the first icon group of the tree
// (its name and language kept) and the icons only it used; the new icons
// are numbered from one above the highest icon left.
bool put_icon(std::vector<pe::Resource>& resources, const ResourceInputs& inputs)
{
    // Defaults for when the tree has no icon group: name 1, US English.
    pe::Resource group;
    group.type = pe::ResourceKey::number(pe::type_group_icon);
    group.name = pe::ResourceKey::number(1);
    group.language = language_us_english;
    auto first = std::find_if(resources.begin(), resources.end(),
                              [](const pe::Resource& r) { return has_type(r, pe::type_group_icon); });
    std::vector<std::uint16_t> dropped;
    if (first != resources.end()) {
        group.name = first->name;
        group.language = first->language;
        const auto& d = first->data;
        // Group data is read as a 6-byte header followed by 14-byte entries, each ending in a
        // two-byte icon id. Example: 50 bytes holds entries at 6, 20 and 34, with ids read at 18,
        // 32 and 46.
        for (std::size_t at = 6; at + 14 <= d.size(); at += 14)
            dropped.push_back(le::load_u16(d, at + 12));
        auto same = [&](const pe::Resource& r) {
            return has_type(r, pe::type_group_icon) && r.name == group.name;
        };
        // Every icon group with that name is removed, in any language, not only the first one
        // found.
        resources.erase(std::remove_if(resources.begin(), resources.end(), same), resources.end());
    }
    // Icons another group still lists stay.
    for (const auto& r : resources) {
        if (!has_type(r, pe::type_group_icon))
            continue;
        for (std::size_t at = 6; at + 14 <= r.data.size(); at += 14)
            std::erase(dropped, le::load_u16(r.data, at + 12));
    }
    std::erase_if(resources, [&](const pe::Resource& r) {
        // Only numbered icons can be dropped, because the group entries hold numeric ids.
        return has_type(r, pe::type_icon) && !r.name.named &&
               std::find(dropped.begin(), dropped.end(), r.name.id) != dropped.end();
    });
    // New ids start above the highest numbered icon left, or at 1. Example: with icons 1 and 7
    // left, numbering starts at 8.
    std::uint32_t first_id = 1;
    for (const auto& r : resources) {
        if (has_type(r, pe::type_icon) && !r.name.named)
            first_id = std::max<std::uint32_t>(first_id, r.name.id + 1u);
    }
    // Ids are 16-bit. With first_id 65530, six images take ids 65530 to 65535 and fit; seven would
    // not.
    if (first_id + inputs.icon_images.size() > 0x10000)
        return false;
    for (std::size_t i = 0; i < inputs.icon_images.size(); i++) {
        pe::Resource icon;
        icon.type = pe::ResourceKey::number(pe::type_icon);
        icon.name = pe::ResourceKey::number(static_cast<std::uint16_t>(first_id + i));
        // New icons take the group's language, which is the replaced group's when there was one.
        icon.language = group.language;
        icon.data.assign(inputs.icon_images[i].bytes.begin(), inputs.icon_images[i].bytes.end());
        resources.push_back(std::move(icon));
    }
    // The group is built to number its entries from first_id, matching the icons just added.
    group.data = ico::icon_group(inputs.icon_images, static_cast<std::uint16_t>(first_id));
    resources.push_back(std::move(group));
    return true;
}

int report_base(const std::string& base_path, const char* what)
{
    std::fprintf(stderr, "Base file %s cannot take the program's resources: %s\r\n",
                 base_path.c_str(), what);
    return 1;
}

// The manifest the program gets: the user's or the base's (id 1), with the
// execution level asked for; replaces every manifest of id 1.
int put_manifest(std::vector<pe::Resource>& resources, const ResourceOptions& o,
                 const ResourceInputs& inputs, const std::string& base_path)
{
    // Defaults for a base without a manifest of id 1: US English and the user's text.
    std::uint16_t language = language_us_english;
    std::string text = inputs.manifest;
    auto is_program_manifest = [](const pe::Resource& r) {
        return has_type(r, pe::type_manifest) && !r.name.named && r.name.id == manifest_id;
    };
    auto base_manifest = std::find_if(resources.begin(), resources.end(), is_program_manifest);
    if (base_manifest != resources.end()) {
        language = base_manifest->language;
        // A manifest the user gives wins over the base's, but the base's language is kept.
        if (o.manifest_path.empty())
            text.assign(base_manifest->data.begin(), base_manifest->data.end());
    } else if (o.manifest_path.empty()) {
        // Without a user manifest, the level can only be set in the base's, so a base that has
        // none is refused.
        return report_base(base_path, "it has no manifest to set the execution level in (give one "
                                      "with --manifest)");
    }
    if (!o.execution_level.empty()) {
        // The name used in messages: the user's file, or the base when its own manifest is edited.
        const std::string& named = o.manifest_path.empty() ? "of base file " + base_path
                                                           : o.manifest_path;
        switch (set_execution_level(text, o.execution_level)) {
        case LevelStatus::ok:
            break;
        case LevelStatus::not_well_formed:
            std::fprintf(stderr, "Manifest %s is not well-formed XML\r\n", named.c_str());
            return 1;
        case LevelStatus::no_element:
            std::fprintf(stderr, "Manifest %s has no requestedExecutionLevel to set\r\n",
                         named.c_str());
            return 1;
        case LevelStatus::no_level_attribute:
            std::fprintf(stderr,
                         "Manifest %s has a requestedExecutionLevel without a level attribute\r\n",
                         named.c_str());
            return 1;
        }
    }
    // Every manifest of id 1, in any language, is removed before the single new one is added.
    std::erase_if(resources, is_program_manifest);
    pe::Resource manifest;
    manifest.type = pe::ResourceKey::number(pe::type_manifest);
    manifest.name = pe::ResourceKey::number(manifest_id);
    manifest.language = language;
    manifest.data.assign(text.begin(), text.end());
    resources.push_back(std::move(manifest));
    return 0;
}

int report_not_windows_program(const std::string& base_path, const ResourceOptions& options)
{
    std::fprintf(stderr, "Base file %s is not a Windows program: option %s needs one\r\n",
                 base_path.c_str(), options.first_given.c_str());
    return 1;
}

}  // namespace

int check_windows_base(const BaseFacts& base, const std::string& base_path,
                       const ResourceOptions& options)
{
    if (base.windows)
        return 0;
    report_not_windows_program(base_path, options);
    return 1;
}

int load_resource_inputs(const ResourceOptions& options, ResourceInputs& inputs)
{
    if (!options.icon_path.empty()) {
        if (read_whole_file(options.icon_path, inputs.icon_file) != WholeFileStatus::ok) {
            std::fprintf(stderr, "Couldn't read icon file %s\r\n", options.icon_path.c_str());
            return 1;
        }
        // Parse failures are described by ico::describe, printed after the path.
        ico::IcoStatus status = ico::read_ico(inputs.icon_file, inputs.icon_images);
        if (status != ico::IcoStatus::ok) {
            std::fprintf(stderr, "Icon file %s %s\r\n", options.icon_path.c_str(),
                         ico::describe(status));
            return 1;
        }
    }
    if (!options.manifest_path.empty()) {
        std::vector<std::uint8_t> bytes;
        if (read_whole_file(options.manifest_path, bytes) != WholeFileStatus::ok) {
            std::fprintf(stderr, "Couldn't read manifest file %s\r\n",
                         options.manifest_path.c_str());
            return 1;
        }
        inputs.manifest.assign(bytes.begin(), bytes.end());
        // A non-empty answer is the complaint, printed after the path.
        std::string problem = manifest_problem(inputs.manifest);
        if (!problem.empty()) {
            std::fprintf(stderr, "Manifest file %s %s\r\n",
                         options.manifest_path.c_str(), problem.c_str());
            return 1;
        }
    }
    return 0;
}

int apply_resources(std::vector<std::uint8_t>& image, const ResourceOptions& options,
                    const ResourceInputs& inputs, const std::string& base_path,
                    const std::string& output_path)
{
    pe::ImageLayout layout;
    // Only a PE image can take resources. A non-PE base gets the same message as
    // check_windows_base.
    switch (pe::read_image_layout(image, layout)) {
    case pe::LayoutStatus::ok:
        break;
    case pe::LayoutStatus::not_pe:
        return report_not_windows_program(base_path, options);
    case pe::LayoutStatus::damaged:
        return report_base(base_path, "its PE headers are damaged");
    }
    std::vector<pe::Resource> resources;
    // The existing tree is read into a flat list, which the steps below edit and which is then
    // written out whole.
    if (pe::read_resource_tree(image, layout, resources) != pe::TreeStatus::ok)
        return report_base(base_path, "its resource tree is damaged");

    if (!options.icon_path.empty()) {
        // Fails only when the new icon ids would go past 65535.
        if (!put_icon(resources, inputs))
            return report_base(base_path, "no icon numbers left for the icon's images");
    }
    if (any_version_option(options)) {
        pe::Resource version = version_for(options, output_path);
        // Empty data is taken to mean the texts did not fit, as the message says.
        if (version.data.empty()) {
            std::fputs("Version information too long: its texts must fit in 65,535 bytes\r\n",
                       stderr);
            return 1;
        }
        // Every existing version resource is replaced, whatever its name or language.
        remove_type(resources, pe::type_version);
        resources.push_back(std::move(version));
    }
    // This step also runs for an execution level alone, which edits the base's own manifest.
    if ((!options.manifest_path.empty() || !options.execution_level.empty()) &&
        put_manifest(resources, options, inputs, base_path) != 0)
        return 1;

    // Resources appended above sit at the end of the list, so it is sorted before the tree is
    // built.
    pe::sort_resources(resources);
    // The tree is laid out for the address the new section will get, and the same rva is passed
    // when the section is added.
    std::uint32_t rva = pe::next_section_rva(layout);
    auto tree = pe::write_resource_tree(resources, rva);
    switch (pe::add_resource_section(image, layout, tree, rva)) {
    case pe::AddStatus::ok:
        return 0;
    case pe::AddStatus::no_header_room:
        return report_base(base_path, "its section table has no room for another section");
    case pe::AddStatus::no_resource_entry:
        return report_base(base_path, "its header has no resource directory entry");
    case pe::AddStatus::too_large:
        return report_base(base_path, "the program would reach 2 GiB");
    }
    // Reached only for an AddStatus value that none of the cases name.
    return 1;
}
