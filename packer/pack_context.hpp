// The packer's working state, owned by the driver for the whole run and
// handed to every step: the options it was started with, the output, the
// directory and trailer being built, and the engine compiling the scripts.
#pragma once

#include "../payload/payload.hpp"
#include "compile_engine.hpp"
#include "module_directory.hpp"
#include "options.hpp"
#include "output_file.hpp"

#include <zlib.h>

struct lua_State;

// One deflate stream for the whole run, reset for every script: a fresh
// stream per script took and gave back about 260 KiB each time, which the
// C library returned to the system and faulted in again (the packer then
// ran 1.3 times its in-process floor, bench/run.sh).
struct DeflateStream {
    z_stream stream{};
    bool started = false;

    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream()
    {
        if (started)
            deflateEnd(&stream);
    }
};

struct PackContext {
    explicit PackContext(const Options& options) : options(options) {}

    const Options& options;
    OutputFile output;
    ModuleDirectory directory;
    payload::DirectoryEntry entry;
    payload::PayloadTrailer trailer;
    lua_State* lua_state = nullptr;
    // The engine lua_state belongs to: the one whose dumps load in the base.
    const CompileEngine* engine = own_engine();
    DeflateStream deflater;
};
