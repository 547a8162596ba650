// The text of a failure report as a message box shows it: a dialog grows
// with its text up to the size of the screen and cuts off whatever lies
// beyond, without a word. A report is therefore cut to a fixed number of
// lines of a fixed number of characters, and a last line says so.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

constexpr std::size_t dialog_max_lines = 30;
constexpr std::size_t dialog_max_line_characters = 150;
// Ends a line that was cut (U+2026, in UTF-8).
constexpr std::string_view dialog_ellipsis = "\xE2\x80\xA6";
// The last line of a text that was cut.
constexpr std::string_view dialog_cut_note = "[The report is longer: cut short to fit this window.]";

// Room for the longest text fit_dialog_text makes, with its NUL: each line's
// characters (of up to 4 bytes), its ellipsis and line end, the note.
constexpr std::size_t dialog_text_capacity =
    dialog_max_lines * (dialog_max_line_characters * 4 + dialog_ellipsis.size() + 1) +
    dialog_cut_note.size() + 1;

// Writes into out what a message box shows of a UTF-8 report, followed by a
// NUL, and returns its length. The report's lines (ended by LF or CR LF)
// become lines ended by LF; the line ends at the report's end go. Of a
// longer report, the first dialog_max_lines lines; of a longer line, the
// first dialog_max_line_characters characters followed by the ellipsis.
// When anything was cut, dialog_cut_note follows on a line of its own.
// A character is a byte with the bytes that continue it as in UTF-8 (10xxxxxx),
// 4 bytes at most: a UTF-8 sequence is never split, and bytes that are no
// UTF-8 are kept as they are, in characters of their own.
std::size_t fit_dialog_text(std::string_view report, std::span<char, dialog_text_capacity> out);

}  // namespace platform
