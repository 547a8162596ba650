// The script-list splitter on any text.
#include "packer/inputs/script_list.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto paths = split_script_list({reinterpret_cast<const char*>(data), size});
    for (const auto& p : paths) {
        // A path is never empty, never starts with a skipped byte, never holds a line feed.
        if (p.empty() || (static_cast<unsigned char>(p[0]) >= 1 && static_cast<unsigned char>(p[0]) <= 0x20) ||
            p.find('\n') != std::string::npos || p.size() > 510)
            __builtin_trap();
    }
    return 0;
}
