/*
 * Reads a PE image's TLS directory and decides whether its template holds thread-local variables.
 * thread_data builds on read_tls_directory.
 */
#include "pe_tls.hpp"

#include "little_endian.hpp"

namespace pe {

namespace {

using le::load_u32;
using le::load_u64;

}  // namespace

bool read_tls_directory(const ImageView& view, TlsDirectory& tls)
{
    tls = TlsDirectory{};
    const DataDirectory table = directory(*view.headers, tls_directory);
    if (table.rva == 0 || table.size == 0)
        return true;
    const bool wide = view.headers->pe32_plus;
    // Address fields are 8 bytes wide in PE32+ and 4 in PE32. That makes the directory 40 or 24
    // bytes long, and the field at 2 * width is not read.
    const std::uint32_t width = wide ? 8 : 4;
    std::span<const std::uint8_t> bytes;
    if (!view_range(view, table.rva, wide ? 40 : 24, bytes))
        return false;
    auto address = [&](std::size_t at) { return wide ? load_u64(bytes, at) : load_u32(bytes, at); };
    tls.present = true;
    tls.start = address(0);
    tls.end = address(width);
    tls.callbacks = address(3 * width);
    tls.zero_fill = load_u32(bytes, 4 * width);
    return true;
}

ThreadData thread_data(const ImageView& view, std::uint64_t image_address)
{
    TlsDirectory tls;
    if (!read_tls_directory(view, tls))
        return ThreadData::damaged;
    if (!tls.present)
        return ThreadData::none;
    const std::uint32_t width = view.headers->pe32_plus ? 8 : 4;
    // Template addresses are absolute, so a nonempty template must start at or above the image's
    // address.
    if (tls.end < tls.start || (tls.start != tls.end && tls.start < image_address))
        return ThreadData::damaged;
    const std::uint64_t size = tls.end - tls.start;
    // Example, x86-64: a template of 8 bytes with zero_fill 0 can be the marker and goes on to the
    // zero check. A template of 16 bytes, or of 8 bytes with zero_fill 8, means variables.
    if (size + tls.zero_fill > width)
        return ThreadData::variables;
    if (size == 0)
        return ThreadData::none;
    std::span<const std::uint8_t> bytes;
    // The template's offset from the image must fit a 32-bit RVA before it can be looked up.
    if (tls.start - image_address > 0xFFFFFFFF ||
        !view_range(view, static_cast<std::uint32_t>(tls.start - image_address),
                    static_cast<std::uint32_t>(size), bytes))
        return ThreadData::damaged;
    for (std::uint8_t b : bytes) {
        if (b != 0)
            return ThreadData::variables;
    }
    return ThreadData::none;
}

}  // namespace pe
