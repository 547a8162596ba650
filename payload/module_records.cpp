// The module directory read into a list of records, for the packer, the
// tests and the fuzz targets (the runtime stubs walk it with next_record).
#include "payload.hpp"

#include <algorithm>

namespace payload {

DirectoryStatus read_directory(std::span<const std::uint8_t> directory,
                               std::uint32_t entry_count,
                               std::vector<ModuleRecord>& records)
{
    records.clear();
    // Each entry takes at least 9 bytes: never trust entry_count for the reserve.
    records.reserve(std::min<std::size_t>(entry_count, directory.size() / (entry_head_size + 1)));
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < entry_count; i++) {
        ModuleRecord record;
        if (next_record(directory, position, record) != DirectoryStatus::ok)
            return DirectoryStatus::corrupted;
        records.push_back(record);
    }
    return DirectoryStatus::ok;
}

PayloadStatus read_payload(std::span<const std::uint8_t> file, PayloadTrailer& trailer,
                           std::vector<ModuleRecord>& records)
{
    if (file.size() < trailer_size)
        return PayloadStatus::unreadable;
    std::size_t trailer_start = file.size() - trailer_size;
    trailer = decode_trailer(file.subspan(trailer_start).first<trailer_size>());
    if (!trailer_is_valid(trailer))
        return PayloadStatus::invalid;
    if (!directory_fits(trailer, trailer_start))
        return PayloadStatus::corrupted;
    auto directory = file.subspan(trailer.directory_offset, trailer.directory_size);
    if (read_directory(directory, trailer.entry_count, records) != DirectoryStatus::ok)
        return PayloadStatus::corrupted;
    return PayloadStatus::ok;
}

}  // namespace payload
