/*
 * Tracks, for each register, what a require scan knows it holds: require, pcall, the globals
 * table, a constant string or a string prefix; an empty Value means unknown. The helpers give
 * values for global reads, field reads and concatenations, merge values where paths join, and turn
 * a require's argument into a FoundRequire.
 */
#include "require_registers.hpp"

#include <algorithm>

namespace require_registers {

void merge(Registers& into, const Registers& from)
{
    // Where two paths meet, a register keeps its value only when both paths agree; otherwise it
    // becomes unknown.
    for (std::size_t r = 0; r < register_count; r++) {
        if (!(into[r] == from[r]))
            into[r] = Value{};
    }
}

Value global(std::optional<std::string_view> name)
{
    if (name == "require")
        return {Holds::require, {}};
    if (name == "pcall")
        return {Holds::pcall, {}};
    if (name == "_G")
        return {Holds::globals, {}};
    return {};
}

Value field(const Value& table, std::optional<std::string_view> key)
{
    // Only fields of the globals table resolve, so _G.require counts as require; every other field
    // read is unknown.
    return table.holds == Holds::globals ? global(key) : Value{};
}

Value concatenation(const Registers& regs, std::size_t first, std::size_t last)
{
    std::string text;
    std::size_t r = first;
    // Constant strings at the start are joined. Example: "x." then "y" gives the string "x.y";
    // "x." then an unknown register gives the prefix "x."; an unknown first register gives
    // unknown. A prefix after the strings extends the prefix.
    while (r <= last && r < register_count && regs[r].holds == Holds::string)
        text += regs[r++].text;
    if (r > last)
        return {Holds::string, text};
    if (r < register_count && regs[r].holds == Holds::prefix)
        return {Holds::prefix, text + regs[r].text};
    if (!text.empty())
        return {Holds::prefix, text};
    return {};
}

void note(const Value& name, std::uint32_t line, std::vector<FoundRequire>& found)
{
    switch (name.holds) {
    case Holds::string:
        found.push_back({RequireKind::constant, name.text, line});
        break;
    case Holds::prefix:
        found.push_back({RequireKind::prefix, name.text, line});
        break;
    default:
        found.push_back({RequireKind::computed, {}, line});
        break;
    }
}

void sort_by_line(std::vector<FoundRequire>& found)
{
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundRequire& x, const FoundRequire& y) { return x.line < y.line; });
}

}  // namespace require_registers
