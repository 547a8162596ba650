// What a message box shows of a windowed program's failure report.
#include "platform/dialog_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

using platform::dialog_cut_note;
using platform::dialog_ellipsis;
using platform::dialog_max_line_characters;
using platform::dialog_max_lines;
using platform::dialog_text_capacity;

namespace {

// The buffer is filled with '#' before each call, so bytes left from an earlier report cannot pass
// for output. The returned length must be below the capacity and a NUL must sit at it. The buffer
// is static, so dialog_text_capacity chars do not sit on the stack.
std::string fit(const std::string& report)
{
    static std::array<char, dialog_text_capacity> out;
    out.fill('#');
    std::size_t n = platform::fit_dialog_text(report, out);
    EXPECT_LT(n, out.size());
    EXPECT_EQ(out[n], '\0');
    return std::string(out.data(), n);
}

std::string repeat(const std::string& piece, std::size_t count)
{
    std::string s;
    for (std::size_t i = 0; i < count; i++)
        s += piece;
    return s;
}

// Lines "line 1" to "line count", each ended by end.
std::string numbered_lines(std::size_t count, const std::string& end)
{
    // The end string lets cases choose LF or CR LF between lines. Every line, the last one
    // included, gets one.
    std::string s;
    for (std::size_t i = 1; i <= count; i++)
        s += "line " + std::to_string(i) + end;
    return s;
}

// When a report is cut, the note follows the last shown line after a line break of its own.
const std::string note = "\n" + std::string(dialog_cut_note);
const std::string ellipsis(dialog_ellipsis);
const std::string zhe = "\xD0\x96";          // Ж, 2 bytes
const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, 4 bytes

}  // namespace

TEST(DialogText, ShapesReportsThatFit)
{
    const std::string traceback =
        "main:1: boom\nstack traceback:\n\t[C]: in function 'error'\n\tmain:1: in main chunk\n\t[C]: ?";
    struct Case {
        const char* what;
        std::string report;
        std::string shown;
    };
    // Line ends at the very end are dropped, so "\r\n\n" shows nothing and a report of exactly
    // dialog_max_lines lines loses only its final "\n". Inside the text, CR LF becomes LF and a
    // lone CR stays. Lines of dialog_max_line_characters characters pass whole whether each
    // character is 1, 2 or 4 bytes, so the limit counts characters, not bytes.
    const Case cases[] = {
        {"empty", "", ""},
        {"only line ends", "\r\n\n", ""},
        {"the startup failure message, its CR LF gone",
         "Unable to run this program; corrupted executable, permission problem or insufficient memory\r\n",
         "Unable to run this program; corrupted executable, permission problem or insufficient memory"},
        {"a traceback, tabs kept", traceback, traceback},
        {"CR LF inside become LF, a lone CR stays, blank lines stay", "a\r\n\r\nb\rc\n", "a\n\nb\rc"},
        {"as many lines as fit", numbered_lines(dialog_max_lines, "\n"),
         numbered_lines(dialog_max_lines - 1, "\n") + "line " + std::to_string(dialog_max_lines)},
        {"lines of as many characters as fit, of 1, 2 and 4 bytes",
         repeat("x", dialog_max_line_characters) + "\n" + repeat(zhe, dialog_max_line_characters) + "\n" +
             repeat(clef, dialog_max_line_characters),
         repeat("x", dialog_max_line_characters) + "\n" + repeat(zhe, dialog_max_line_characters) + "\n" +
             repeat(clef, dialog_max_line_characters)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit(c.report), c.shown) << c.what;
}

TEST(DialogText, CutsLongReportsAndSaysSo)
{
    const std::size_t most = dialog_max_line_characters;
    struct Case {
        const char* what;
        std::string report;
        std::string shown;
    };
    // A line over the limit keeps dialog_max_line_characters characters and gets the ellipsis.
    // Lines past dialog_max_lines are dropped. Either way the note is added once, at the end. A
    // character is never split: with a leading "a", only most - 1 four-byte characters fit. Bytes
    // of 0x80 that are not UTF-8 are kept up to 4 * most, the bytes that most 4-byte characters
    // would take.
    const Case cases[] = {
        {"one line too many", numbered_lines(dialog_max_lines + 1, "\r\n"),
         numbered_lines(dialog_max_lines - 1, "\n") + "line " + std::to_string(dialog_max_lines) + note},
        {"thousands of lines", numbered_lines(5000, "\n"),
         numbered_lines(dialog_max_lines - 1, "\n") + "line " + std::to_string(dialog_max_lines) + note},
        {"one character too many", repeat("x", most + 1), repeat("x", most) + ellipsis + note},
        {"a long line among short ones", "first\n" + repeat("y", 10 * most) + "\nlast",
         "first\n" + repeat("y", most) + ellipsis + "\nlast" + note},
        {"2-byte characters are not split", repeat(zhe, most + 5), repeat(zhe, most) + ellipsis + note},
        {"4-byte characters are not split", "a" + repeat(clef, most + 5),
         "a" + repeat(clef, most - 1) + ellipsis + note},
        {"bytes that are no UTF-8: up to 4 in a character", repeat("\x80", 4 * most + 2),
         repeat("\x80", 4 * most) + ellipsis + note},
        {"a megabyte on one line", repeat("z", 1 << 20), repeat("z", most) + ellipsis + note},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit(c.report), c.shown) << c.what;
}

// Every line is cut and every character takes 4 bytes. Shown lines, ellipses, line breaks and the
// note then fill the buffer to exactly one byte short of its capacity, which leaves room for the
// NUL.
TEST(DialogText, TheLongestTextFits)
{
    // Every line cut, of characters of 4 bytes: the most the text can hold.
    std::string report = repeat(repeat(clef, dialog_max_line_characters + 1) + "\n", dialog_max_lines + 1);
    std::string shown = fit(report);
    EXPECT_EQ(shown.size(), dialog_text_capacity - 1);
    EXPECT_EQ(shown.substr(shown.size() - note.size()), note);
}
