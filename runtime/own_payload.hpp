// The payload of the running executable: its trailer, found at the end of
// the payload, and its module directory, read and indexed by name at
// start-up.
// Part of the runtime stubs: no C++ library.
#pragma once

#include "../payload/heap_buffer.hpp"
#include "../payload/payload.hpp"
#include "module_index.hpp"

struct OwnPayload {
    payload::PayloadTrailer trailer;
    HeapBuffer directory;  // the records of index point into it
    ModuleIndex index;
};

// Reads the trailer and the module directory of the running executable
// (platform::find_own_executable must have found it) and indexes its
// modules; the first, the main script, is index.record(0). unreadable when
// the file cannot be read or memory runs out, invalid when the trailer is
// refused (trailer holds what was read), corrupted when the directory does
// not fit before the trailer or contradicts itself.
payload::PayloadStatus read_own_payload(OwnPayload& own);
