/*
 * Finds where a program's payload ends, reading through a ReadAt callback so that one routine
 * serves both an open file and bytes held in memory. find_payload_end reads the file's head and
 * asks the pe functions where the certificate table starts. It then reads the bytes just before
 * that table to measure the zero padding that aligns it. signed_payload_end wraps a span in
 * read_from_memory and passes the span's address as the file.
 */
#include "payload_end.hpp"

#include "../executables/pe_image.hpp"

#include <algorithm>
#include <cstring>

namespace payload {

namespace {

bool read_from_memory(void* file, std::uint64_t offset, std::span<std::uint8_t> out)
{
    // The file handle is the address of a span, as signed_payload_end passes it.
    const auto* bytes = static_cast<const std::span<const std::uint8_t>*>(file);
    // Comparing out.size() with size - offset keeps offset + out.size() from overflowing.
    if (offset > bytes->size() || out.size() > bytes->size() - offset)
        return false;
    if (!out.empty())  // an empty file's bytes may have no address at all
        std::memcpy(out.data(), bytes->data() + offset, out.size());
    return true;
}

}  // namespace

bool find_payload_end(void* file, ReadAt read_at, std::uint64_t file_size, std::uint64_t& end)
{
    // Set before any read, so a failed read or a file that is no PE image leaves end at the file's
    // size.
    end = file_size;
    std::uint8_t head[pe::header_read_size];
    // A file shorter than the head buffer is read only up to its size.
    std::span<std::uint8_t> head_bytes(head, std::min<std::uint64_t>(file_size, sizeof head));
    if (!read_at(file, 0, head_bytes))
        return false;
    pe::ImageFacts image;
    if (!pe::read_image_facts(head_bytes, image))
        return true;
    std::uint64_t table = pe::end_before_certificates(image, file_size);
    if (table == file_size)
        return true;
    std::uint8_t before[pe::max_alignment_padding];
    // At most max_alignment_padding bytes, fewer when the table starts nearer the file's start.
    std::span<std::uint8_t> before_bytes(before, std::min<std::uint64_t>(table, sizeof before));
    if (!read_at(file, table - before_bytes.size(), before_bytes))
        return false;
    end = table - pe::alignment_padding(before_bytes);
    return true;
}

std::size_t signed_payload_end(std::span<const std::uint8_t> file)
{
    std::uint64_t end = file.size();
    // The result is ignored: end still holds file.size() after any failure.
    find_payload_end(&file, read_from_memory, file.size(), end);
    return static_cast<std::size_t>(end);
}

}  // namespace payload
