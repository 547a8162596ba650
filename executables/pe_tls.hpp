// A DLL's TLS directory (data directory 9) and the one test of whether its
// template holds thread-local variables, made alike on the file (by the
// packer, to choose how the DLL loads) and on the image mapped in memory
// (by the loader that maps it). Every read is checked against the bytes
// given. Part of the runtime stubs: no C++ library.
#pragma once

#include "pe_library.hpp"

#include <cstdint>

namespace pe {

// The directory's fields: the template's start and end and the address of
// the callback list, as the image holds them (addresses at the image's
// base), and how many zeros follow the template.
struct TlsDirectory {
    bool present = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t callbacks = 0;
    std::uint32_t zero_fill = 0;
};

// Reads the directory; false when it lies outside the view. A view without
// one gives present false.
bool read_tls_directory(const ImageView& view, TlsDirectory& tls);

enum class ThreadData { none, variables, damaged };

// Whether the TLS template of a view whose image lies at image_address
// (the preferred base for a file) holds thread-local variables. A
// variable needs a slot in every thread's TLS array, which only the
// system's loader can add.
//
// mingw-w64 puts its C runtime's marker, _tls_start, into every DLL: a
// template of one address's width of zeros (4 bytes in i686, 8 in x86-64).
// The smallest variable takes a slot of the same width of its own, so a
// template wider than that, or anything but zeros in it, holds one.
// (mingw-w64's __thread and _Thread_local variables are emulated through
// TlsAlloc and leave the template alone.) damaged: a template outside the
// view, or ending before it starts.
ThreadData thread_data(const ImageView& view, std::uint64_t image_address);

}  // namespace pe
