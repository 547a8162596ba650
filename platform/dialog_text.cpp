// Shapes a failure report for a message box (see dialog_text.hpp).
// Part of the runtime stubs, which carry no C++ library: no substr here,
// whose range check would bring in the library's exceptions.
#include "dialog_text.hpp"

#include <cstring>

namespace platform {

namespace {

bool continues_sequence(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The bytes of line's first count characters, or of all of them.
std::size_t prefix_of_characters(std::string_view line, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < line.size(); i++) {
        std::size_t end = at + 1;
        while (end < line.size() && end - at < 4 && continues_sequence(line[end]))
            end++;
        at = end;
    }
    return at;
}

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// Appends to a text that the capacity bounds.
struct TextBuffer {
    std::span<char, dialog_text_capacity> out;
    std::size_t used = 0;

    void put(std::string_view bytes)
    {
        std::size_t room = out.size() - 1 - used;
        std::size_t n = bytes.size() < room ? bytes.size() : room;
        std::memcpy(out.data() + used, bytes.data(), n);
        used += n;
    }
};

}  // namespace

std::size_t fit_dialog_text(std::string_view report, std::span<char, dialog_text_capacity> out)
{
    while (!report.empty() && is_line_end(report.back()))
        report.remove_suffix(1);
    TextBuffer text{out};
    bool cut = false;
    std::size_t lines = 0;
    while (!report.empty()) {
        if (lines == dialog_max_lines) {
            cut = true;
            break;
        }
        std::size_t end = report.find('\n');
        if (end == std::string_view::npos)
            end = report.size();
        std::string_view line(report.data(), end);
        report.remove_prefix(end < report.size() ? end + 1 : end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (lines > 0)
            text.put("\n");
        std::size_t kept = prefix_of_characters(line, dialog_max_line_characters);
        text.put(std::string_view(line.data(), kept));
        if (kept < line.size()) {
            text.put(dialog_ellipsis);
            cut = true;
        }
        lines++;
    }
    if (cut) {
        text.put("\n");
        text.put(dialog_cut_note);
    }
    out[text.used] = '\0';
    return text.used;
}

}  // namespace platform
