// The reader of bytecode dumps and the search for requires on any bytes,
// for both engines' dumps.
#include "packer/inputs/require_scan.hpp"
#include "packer/inputs/require_scan_lua54.hpp"
#include "payload/bytecode_dump.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    payload::DumpHeader header;
    std::vector<payload::DumpPrototype> prototypes;
    payload::DumpStatus status = payload::read_dump_prototypes(bytes, header, prototypes);
    for (const auto& proto : prototypes) {
        // Lines, when read, are one per instruction.
        if (!proto.lines.empty() && proto.lines.size() != proto.code.size())
            __builtin_trap();
        for (const auto& s : proto.strings) {
            if (s && (s->data() < reinterpret_cast<const char*>(data) ||
                      s->data() + s->size() > reinterpret_cast<const char*>(data) + size))
                __builtin_trap();
        }
    }
    if (status != payload::DumpStatus::ok && !prototypes.empty())
        __builtin_trap();
    std::vector<FoundRequire> found;
    ScanStatus scanned = find_requires(bytes, found);
    if ((scanned == ScanStatus::ok) != (status == payload::DumpStatus::ok))
        __builtin_trap();
    // Lua 5.4's: a dump it takes begins with 5.4's signature.
    if (find_requires_lua54(bytes, found) == ScanStatus::ok && (size < 5 || data[4] != 0x54))
        __builtin_trap();
    return 0;
}
