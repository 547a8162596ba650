/*
 * Finds where the payload ends in the running executable's file: at the file's end, or, in a
 * signed Windows program, where find_payload_end places it before the certificate table. It reads
 * the fixed-size trailer just before that end, checks it, then reads the module directory the
 * trailer points to into a heap buffer and indexes it by name. read_own_payload turns the index's
 * failures into payload statuses.
 */
#include "own_payload.hpp"

#include "../payload/payload_end.hpp"
#include "../platform/platform.hpp"

#include <cstdio>

using payload::PayloadStatus;

namespace {

// Windows programs are signed by appending a certificate table.
#ifdef _WIN32
constexpr bool signed_programs = true;
#else
constexpr bool signed_programs = false;
#endif

// The read callback find_payload_end takes: true only when all of out.size() bytes at offset were
// read, false on a failed seek or a short read.
bool read_own_file(void* file, std::uint64_t offset, std::span<std::uint8_t> out)
{
    auto* f = static_cast<std::FILE*>(file);
    return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), f) == out.size();
}

// Where the payload of the open executable ends: at the end of the file,
// or, in a signed Windows program, before the certificate table. False
// when the file cannot be read.
bool own_payload_end(std::FILE* f, long& end)
{
    // After seeking to the end, ftell gives the file's size; a negative result means it cannot be
    // known.
    if (std::fseek(f, 0, SEEK_END) != 0 || (end = std::ftell(f)) < 0)
        return false;
    if (!signed_programs)
        return true;
    std::uint64_t payload_end = 0;
    if (!payload::find_payload_end(f, read_own_file, std::uint64_t(end), payload_end))
        return false;
    end = static_cast<long>(payload_end);
    return true;
}

// Reads the trailer and the module directory from the running executable.
PayloadStatus read_trailer_and_directory(OwnPayload& own)
{
    platform::File f = platform::open_own_executable();
    if (!f)
        return PayloadStatus::unreadable;
    long end = 0;
    // A file shorter than one trailer cannot hold a payload.
    if (!own_payload_end(f.get(), end) || end < static_cast<long>(payload::trailer_size))
        return PayloadStatus::unreadable;
    long trailer_start = end - static_cast<long>(payload::trailer_size);
    std::array<std::uint8_t, payload::trailer_size> trailer;
    if (std::fseek(f.get(), trailer_start, SEEK_SET) != 0 ||
        std::fread(trailer.data(), 1, trailer.size(), f.get()) != trailer.size())
        return PayloadStatus::unreadable;
    own.trailer = payload::decode_trailer(trailer);
    if (!payload::trailer_is_valid(own.trailer))
        return PayloadStatus::invalid;

    // Checked before any seek, so that the directory read below stays inside the file, before the
    // trailer.
    if (!payload::directory_fits(own.trailer, std::uint64_t(trailer_start)))
        return PayloadStatus::corrupted;
    if (std::fseek(f.get(), static_cast<long>(own.trailer.directory_offset), SEEK_SET) != 0)
        return PayloadStatus::corrupted;
    own.directory = allocate_buffer(own.trailer.directory_size);
    if (!own.directory)
        return PayloadStatus::unreadable;
    std::size_t count = 0;
    // fread may return fewer bytes than asked, so it is called again until the directory is full;
    // a return of 0 ends the loop, and the short count then reports corrupted.
    while (count < own.trailer.directory_size) {
        std::size_t n = std::fread(own.directory.get() + count, 1,
                                   own.trailer.directory_size - count, f.get());
        if (n < 1)
            break;
        count += n;
    }
    return count == own.trailer.directory_size ? PayloadStatus::ok : PayloadStatus::corrupted;
}

}  // namespace

PayloadStatus read_own_payload(OwnPayload& own)
{
    PayloadStatus status = read_trailer_and_directory(own);
    if (status != PayloadStatus::ok)
        return status;
    // The records point into own.directory, which therefore lives in own beside the index. A
    // directory that contradicts itself is corrupted; memory running out is reported as
    // unreadable.
    switch (index_modules({own.directory.get(), own.trailer.directory_size},
                          own.trailer.entry_count, own.index)) {
    case IndexStatus::ok:
        break;
    case IndexStatus::corrupted:
        return PayloadStatus::corrupted;
    case IndexStatus::no_memory:
        return PayloadStatus::unreadable;
    }
    return PayloadStatus::ok;
}
