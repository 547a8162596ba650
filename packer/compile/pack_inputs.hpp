// The one loop over what is packed: the inputs in order, each written as
// a chunk by the step for its kind (a Lua script compiled, a C module as
// read). --follow feeds the loop: told of each script packed, it queues the
// modules that script requires behind the last input.
#pragma once

#include "../inputs/c_module_check.hpp"
#include "../output/pack_context.hpp"
#include "../inputs/input_file.hpp"

#include <cstddef>
#include <string>
#include <vector>

// What is packed, in order: the inputs, and the C modules among them,
// checked (check_c_modules), in input order.
struct PackList {
    std::vector<Script> inputs;
    std::vector<CModule> modules;
};

// What feeds the loop more inputs while it runs.
class InputFeeder {
public:
    virtual ~InputFeeder() = default;

    // Whether list.inputs[i] is packed: false leaves it out.
    virtual bool admits(std::size_t i) = 0;

    // Told of list.inputs[i] once packed, with a Lua script's dump with its
    // debug information: may add inputs behind the last. Yields 0, or 1
    // once a failure has been reported.
    virtual int packed(std::size_t i, const std::string& full_dump) = 0;
};

// Packs every input of the list in order, those a feeder adds included.
// Each script is compiled from the same state. Yields 0, or 1 once the
// failure has been reported.
int pack_inputs(PackContext& ctx, PackList& list, InputFeeder* feeder = nullptr);
