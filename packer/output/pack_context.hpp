// The packer's working state, owned by the driver for the whole run and
// handed to every step: the options it was started with, the output, the
// module directory being built, the engine compiling the scripts and the
// deflate stream every chunk goes through.
#pragma once

#include "../engines/compile_engine.hpp"
#include "deflate_stream.hpp"
#include "module_directory.hpp"
#include "../options/options.hpp"
#include "../options/program_engine.hpp"
#include "output_file.hpp"

struct lua_State;

struct PackContext {
    explicit PackContext(const Options& options) : options(options) {}
    // The state compiled in goes with the run (Lua 5.4 keeps it in the C
    // heap, where a sanitizer would take it for a leak).
    ~PackContext()
    {
        if (lua_state != nullptr)
            engine->close(lua_state);
    }
    PackContext(const PackContext&) = delete;
    PackContext& operator=(const PackContext&) = delete;

    const Options& options;
    OutputFile output;
    ModuleDirectory directory;
    lua_State* lua_state = nullptr;
    // The engine lua_state belongs to: the one whose dumps load in the base.
    const CompileEngine* engine = own_engine();
    ProgramEngine program_engine = ProgramEngine::luajit;  // what engine is for
    // Set once a packed script requires the data module by name.
    bool requires_data_module = false;
    DeflateStream deflater;
};
