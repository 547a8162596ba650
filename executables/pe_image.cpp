/*
 * Reads the few PE header fields the packer and the runtime need, and finds where an appended
 * certificate table and the zero padding before it begin.
 */
#include "pe_image.hpp"

namespace pe {

bool read_image_facts(std::span<const std::uint8_t> head, ImageFacts& facts)
{
    facts = ImageFacts{};
    Headers h;
    // Damaged headers still give the fields that were read; only a missing PE signature fails.
    if (read_headers(head, h) == HeaderStatus::not_pe)
        return false;
    facts.machine_number = h.machine;
    facts.machine = machine_of(h.machine);
    facts.subsystem = h.subsystem;
    if (h.directory_count > security_directory) {
        facts.security_entry = h.directories_at + security_directory * directory_entry_size;
        facts.certificate_offset = h.directories[security_directory].rva;
        facts.certificate_size = h.directories[security_directory].size;
    }
    return true;
}

std::uint64_t end_before_certificates(const ImageFacts& facts, std::uint64_t file_size)
{
    if (facts.security_entry == 0 || facts.certificate_size == 0)
        return file_size;
    std::uint64_t offset = facts.certificate_offset;
    // The table must begin past the security entry itself and end exactly at the file's end: an
    // offset of 0x5000 with a size of 0x800 in a file of 0x5800 bytes gives 0x5000.
    if (offset < std::uint64_t(facts.security_entry) + directory_entry_size ||
        offset + facts.certificate_size != file_size)
        return file_size;
    return offset;
}

std::size_t alignment_padding(std::span<const std::uint8_t> before_end)
{
    std::size_t zeros = 0;
    // Counts zeros backward from the end, stopping at 7, at the first nonzero byte, or at the
    // span's start.
    while (zeros < max_alignment_padding && zeros < before_end.size() &&
           before_end[before_end.size() - 1 - zeros] == 0)
        zeros++;
    return zeros;
}

}  // namespace pe
