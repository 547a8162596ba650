// The packer's working state, owned by the driver for the whole run and
// handed to compile_script for every script.
#pragma once

#include "../payload/payload.hpp"
#include "compile_engine.hpp"
#include "module_directory.hpp"
#include "output_file.hpp"

#include <zlib.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    OutputFile output;
    ModuleDirectory directory;
    payload::DirectoryEntry entry;
    payload::PayloadTrailer trailer;
    int debug_info = 0;
    std::string output_path = "a.exe";
    lua_State* lua_state = nullptr;
    // The engine lua_state belongs to: the one whose dumps load in the base.
    const CompileEngine* engine = own_engine();
    DeflateStream deflater;
};

// Set by "-q": no banner and no report lines.
extern int quiet;

// Loads, dumps, deflates and appends one script and records its entry.
// Expects string.dump on top of ctx.engine's Lua stack and leaves it there.
// Yields 0, or 1 once the failure has been reported. path becomes the
// module name.
int compile_script(PackContext& ctx, std::string& path);

// The same for a script opened by path and named from name, which becomes
// the module name.
int compile_script(PackContext& ctx, const std::string& path, std::string& name);

// "Problem when writing to output file" naming the output; yields 1.
int report_write_problem(const PackContext& ctx);

// Rewrites a script path in place into its module name.
void module_name_from_path(std::string& path);

// The name require also finds a package's init script by: the module name
// without its last ".init" ("a.b" for "a.b.init"). Empty when the name does
// not end in ".init" or nothing would be left ("init").
std::string_view init_alias(std::string_view module_name);

// An extra directory entry for the chunk of a package's init script.
struct InitAlias {
    std::string name;
    std::uint32_t chunk_offset;
    std::uint32_t chunk_size;
};

// The aliases of the modules of a directory, main script first, in order.
std::vector<InitAlias> init_aliases(std::span<const payload::ModuleRecord> modules);

// Appends the aliases of the packed scripts behind their entries. Yields 0,
// or 1 once the failure has been reported.
int append_init_aliases(PackContext& ctx);

// The saving shown in a report line, in percent.
int report_saving(int dump_length, int compressed_size);

// The script paths of a script list, in order.
std::vector<std::string> split_script_list(std::string_view text);

int print_banner();
int print_usage();
