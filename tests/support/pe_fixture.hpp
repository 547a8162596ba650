// A small Windows DLL made byte by byte, for the tests of the PE readers and
// the loader, and for the packer's refusals of a DLL for another machine:
// four sections (.text, .rdata, .data, .reloc) at fixed places, an export
// table, optional imports and a TLS callback, and base relocations for
// every absolute address it holds; and what decides how a program loads
// it: delay-loaded imports, a TLS template, a manifest resource, a load
// configuration's safe exception handlers. Its code is never run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

struct PeDll {
    bool pe32_plus = false;
    std::uint16_t machine = 0x14C;  // i386; 0x8664 x86-64
    bool dll = true;                // IMAGE_FILE_DLL
    std::vector<std::string> exports = {"luaopen_fixture", "luaopen_fixture_more"};
    // Library name, then its imports: a name, or "#N" for ordinal N.
    std::vector<std::pair<std::string, std::vector<std::string>>> imports;
    bool tls_callback = false;
    // Delay-loaded imports, as imports are given (at most two libraries of
    // two functions, names short enough for the room in .data).
    std::vector<std::pair<std::string, std::vector<std::string>>> delay_imports;
    // The TLS template's size (zeros at template_rva); -1: no TLS directory
    // (unless tls_callback, whose directory has no template).
    int tls_template = -1;
    bool manifest = false;            // a resource tree whose root lists RT_MANIFEST
    std::uint32_t safe_handlers = 0;  // a load configuration's SEHandlerCount
    bool no_seh = false;              // IMAGE_DLLCHARACTERISTICS_NO_SEH
};

constexpr std::uint32_t text_rva = 0x1000, rdata_rva = 0x2000, data_rva = 0x3000, reloc_rva = 0x4000;
constexpr std::uint32_t export_rva = 0x2000, import_rva = 0x2300, tls_rva = 0x2500,
                        callbacks_rva = 0x2540;
constexpr std::uint32_t size_of_image = 0x5000;
// In .data: the delay-load descriptors, their name tables (0x20 bytes
// apart), the TLS template, the delay-loaded names, the load
// configuration and the resource tree's root.
constexpr std::uint32_t delay_rva = 0x3010, delay_names_rva = 0x3080, template_rva = 0x3100,
                        delay_strings_rva = 0x3120, load_config_rva = 0x3180, resource_rva = 0x31D0;

inline std::uint64_t image_base(const PeDll& d)
{
    return d.pe32_plus ? 0x180000000ull : 0x10000000ull;
}

// The RVA of export i's code, and of the TLS callback's.
inline std::uint32_t function_rva(std::size_t i) { return text_rva + 16 * static_cast<std::uint32_t>(i); }
constexpr std::uint32_t callback_code_rva = 0x1100;

// Where the import address table slot j of library i lies.
inline std::uint32_t slot_rva(std::size_t i, std::size_t j, const PeDll& d)
{
    return 0x2400 + static_cast<std::uint32_t>(i) * 0x20 + static_cast<std::uint32_t>(j) * (d.pe32_plus ? 8 : 4);
}

class Writer {
public:
    explicit Writer(std::size_t size) : bytes(size, 0) {}
    void u8(std::size_t at, std::uint8_t v) { bytes.at(at) = v; }
    void u16(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 2; i++)
            bytes.at(at + i) = static_cast<std::uint8_t>(v >> 8 * i);
    }
    void u32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes.at(at + i) = static_cast<std::uint8_t>(v >> 8 * i);
    }
    void u64(std::size_t at, std::uint64_t v)
    {
        u32(at, static_cast<std::uint32_t>(v));
        u32(at + 4, static_cast<std::uint32_t>(v >> 32));
    }
    void text(std::size_t at, const std::string& s)
    {
        for (std::size_t i = 0; i < s.size(); i++)
            bytes.at(at + i) = static_cast<std::uint8_t>(s[i]);
    }
    std::vector<std::uint8_t> bytes;
};

// File offsets of the sections' raw data.
constexpr std::uint32_t text_raw = 0x400, rdata_raw = 0x600, data_raw = 0xC00, reloc_raw = 0xE00;

inline std::vector<std::uint8_t> make_pe_dll(const PeDll& d)
{
    Writer w(0x1000);
    const std::uint32_t width = d.pe32_plus ? 8 : 4;
    const std::uint64_t base = image_base(d);
    auto rdata = [](std::uint32_t rva) { return rdata_raw + (rva - rdata_rva); };
    auto address = [&](std::size_t at, std::uint64_t v) { d.pe32_plus ? w.u64(at, v) : w.u32(at, static_cast<std::uint32_t>(v)); };

    // DOS header, PE signature, file header.
    w.text(0, "MZ");
    w.u32(0x3C, 0x40);
    w.text(0x40, std::string("PE\0\0", 4));
    const std::uint32_t optional_size = d.pe32_plus ? 240 : 224;
    w.u16(0x44, d.machine);
    w.u16(0x46, 4);
    w.u16(0x54, optional_size);
    w.u16(0x56, 0x0002 | (d.dll ? 0x2000 : 0) | (d.pe32_plus ? 0x0020 : 0x0100));
    // Optional header.
    const std::size_t o = 0x58;
    w.u16(o, d.pe32_plus ? 0x20B : 0x10B);
    w.u32(o + 20, text_rva);
    if (d.pe32_plus) {
        w.u64(o + 24, base);
    } else {
        w.u32(o + 24, rdata_rva);
        w.u32(o + 28, static_cast<std::uint32_t>(base));
    }
    w.u32(o + 32, 0x1000);
    w.u32(o + 36, 0x200);
    w.u16(o + 48, 4);
    w.u32(o + 56, size_of_image);
    w.u32(o + 60, 0x400);
    w.u16(o + 68, 3);
    w.u16(o + 70, 0x0140);  // dynamic base, NX
    const std::size_t dirs = o + (d.pe32_plus ? 112 : 96);
    w.u32(dirs - 4, 16);
    // Section table.
    struct Section {
        const char* name;
        std::uint32_t rva, raw, characteristics;
    };
    const Section sections[] = {{".text", text_rva, text_raw, 0x60000020},
                                {".rdata", rdata_rva, rdata_raw, 0x40000040},
                                {".data", data_rva, data_raw, 0xC0000040},
                                {".reloc", reloc_rva, reloc_raw, 0x42000040}};
    std::size_t table = o + optional_size;
    for (const auto& s : sections) {
        w.text(table, s.name);
        w.u32(table + 8, 0x200);  // virtual size
        w.u32(table + 12, s.rva);
        w.u32(table + 16, s.rva == rdata_rva ? 0x600 : 0x200);
        w.u32(table + 20, s.raw);
        w.u32(table + 36, s.characteristics);
        table += 40;
    }
    // The rdata section's virtual size covers its 0x600 bytes.
    w.u32(o + optional_size + 40 + 8, 0x600);

    // Code: every function a return.
    for (std::size_t i = 0; i < d.exports.size(); i++)
        w.u8(text_raw + (function_rva(i) - text_rva), 0xC3);
    w.u8(text_raw + (callback_code_rva - text_rva), 0xC3);

    // Export table: functions, names, ordinals, then the strings.
    const std::size_t n = d.exports.size();
    std::uint32_t strings = 0x2100;
    w.u32(rdata(export_rva) + 12, strings);
    w.text(rdata(strings), "fixture.dll");
    strings += 16;
    w.u32(rdata(export_rva) + 16, 1);
    w.u32(rdata(export_rva) + 20, static_cast<std::uint32_t>(n));
    w.u32(rdata(export_rva) + 24, static_cast<std::uint32_t>(n));
    w.u32(rdata(export_rva) + 28, 0x2040);
    w.u32(rdata(export_rva) + 32, 0x2080);
    w.u32(rdata(export_rva) + 36, 0x20C0);
    for (std::size_t i = 0; i < n; i++) {
        w.u32(rdata(0x2040) + 4 * i, function_rva(i));
        w.u32(rdata(0x2080) + 4 * i, strings);
        w.u16(rdata(0x20C0) + 2 * i, static_cast<std::uint32_t>(i));
        w.text(rdata(strings), d.exports[i]);
        strings += static_cast<std::uint32_t>(d.exports[i].size() + 1);
    }
    w.u32(dirs + 0, export_rva);
    w.u32(dirs + 4, 0x300);

    // Imports: a descriptor per library, its lookup table at 0x2380 + 0x20 * i,
    // its address table at slot_rva, the names behind them.
    std::uint32_t names = 0x2480;
    for (std::size_t i = 0; i < d.imports.size(); i++) {
        const auto& [library, functions] = d.imports[i];
        std::size_t desc = rdata(import_rva) + 20 * i;
        std::uint32_t lookup = 0x2380 + static_cast<std::uint32_t>(i) * 0x20;
        w.u32(desc, lookup);
        w.u32(desc + 12, names);
        w.text(rdata(names), library);
        names += static_cast<std::uint32_t>(library.size() + 1);
        w.u32(desc + 16, slot_rva(i, 0, d));
        for (std::size_t j = 0; j < functions.size(); j++) {
            std::uint64_t entry;
            if (functions[j][0] == '#') {
                entry = std::stoul(functions[j].substr(1)) | (d.pe32_plus ? 1ull << 63 : 1ull << 31);
            } else {
                entry = names;
                w.text(rdata(names) + 2, functions[j]);
                names += static_cast<std::uint32_t>(functions[j].size() + 3);
            }
            address(rdata(lookup) + j * width, entry);
            address(rdata(slot_rva(i, j, d)), entry);
        }
    }
    if (!d.imports.empty()) {
        w.u32(dirs + 8, import_rva);
        w.u32(dirs + 12, static_cast<std::uint32_t>(20 * (d.imports.size() + 1)));
    }

    // Base relocations: the pointer in .data, and the TLS directory's and
    // callback list's addresses.
    const int type = d.pe32_plus ? 10 : 3;
    address(data_raw, base + function_rva(0));
    std::size_t r = reloc_raw;
    w.u32(r, data_rva);
    w.u32(r + 4, 12);
    w.u16(r + 8, type << 12);  // and an absolute entry as padding
    r += 12;
    if (d.tls_callback) {
        address(rdata(tls_rva) + 3 * width, base + callbacks_rva);
        address(rdata(callbacks_rva), base + callback_code_rva);
        w.u32(r, rdata_rva);
        w.u32(r + 4, 12);
        w.u16(r + 8, type << 12 | (tls_rva + 3 * width - rdata_rva));
        w.u16(r + 10, type << 12 | (callbacks_rva - rdata_rva));
        r += 12;
        w.u32(dirs + 9 * 8, tls_rva);
        w.u32(dirs + 9 * 8 + 4, d.pe32_plus ? 40 : 24);
    }
    // Delay-load descriptors (their fields RVAs), the address table the
    // same as the name table.
    auto data = [](std::uint32_t rva) { return data_raw + (rva - data_rva); };
    std::uint32_t delay_strings = delay_strings_rva;
    for (std::size_t i = 0; i < d.delay_imports.size(); i++) {
        const auto& [library, functions] = d.delay_imports[i];
        std::size_t desc = data(delay_rva) + 32 * i;
        std::uint32_t names = delay_names_rva + static_cast<std::uint32_t>(i) * 0x20;
        w.u32(desc, 1);
        w.u32(desc + 4, delay_strings);
        w.text(data(delay_strings), library);
        delay_strings += static_cast<std::uint32_t>(library.size() + 1);
        w.u32(desc + 12, names);
        w.u32(desc + 16, names);
        for (std::size_t j = 0; j < functions.size(); j++) {
            std::uint64_t entry;
            if (functions[j][0] == '#') {
                entry = std::stoul(functions[j].substr(1)) | (d.pe32_plus ? 1ull << 63 : 1ull << 31);
            } else {
                entry = delay_strings;
                w.text(data(delay_strings) + 2, functions[j]);
                delay_strings += static_cast<std::uint32_t>(functions[j].size() + 3);
            }
            address(data(names) + j * width, entry);
        }
    }
    if (!d.delay_imports.empty()) {
        w.u32(dirs + 13 * 8, delay_rva);
        w.u32(dirs + 13 * 8 + 4, static_cast<std::uint32_t>(32 * (d.delay_imports.size() + 1)));
    }
    if (d.tls_template >= 0) {
        address(rdata(tls_rva), base + template_rva);
        address(rdata(tls_rva) + width, base + template_rva + static_cast<std::uint32_t>(d.tls_template));
        w.u32(dirs + 9 * 8, tls_rva);
        w.u32(dirs + 9 * 8 + 4, d.pe32_plus ? 40 : 24);
    }
    if (d.safe_handlers != 0) {
        // Size, then SEHandlerTable and SEHandlerCount at 0x40 (PE32).
        w.u32(data(load_config_rva), 0x48);
        w.u32(data(load_config_rva) + 0x40, static_cast<std::uint32_t>(base + text_rva));
        w.u32(data(load_config_rva) + 0x44, d.safe_handlers);
        w.u32(dirs + 10 * 8, load_config_rva);
        w.u32(dirs + 10 * 8 + 4, 0x48);
    }
    if (d.no_seh)
        w.u16(o + 70, 0x0140 | 0x0400);
    if (d.manifest) {
        // The root: one numbered entry, RT_MANIFEST, its subdirectory
        // (never read here) the root itself.
        w.u16(data(resource_rva) + 14, 1);
        w.u32(data(resource_rva) + 16, 24);
        w.u32(data(resource_rva) + 20, 0x80000000);
        w.u32(dirs + 2 * 8, resource_rva);
        w.u32(dirs + 2 * 8 + 4, 24);
    }
    w.u32(dirs + 5 * 8, reloc_rva);
    w.u32(dirs + 5 * 8 + 4, static_cast<std::uint32_t>(r - reloc_raw));
    return w.bytes;
}

}  // namespace fixture
