/*
 * Reads the whole script list, from the standard input or from a file opened in binary, and then
 * splits it into paths. Splitting drops the carriage return of each CR LF and cuts the text into
 * pieces of at most 510 bytes, each ending after a line feed. Each piece is taken as one path
 * unless it is a comment or a blank line.
 */
#include "script_list.hpp"

#include "../../platform/platform.hpp"

#include <cstdio>

namespace {

// A list line is read in pieces of at most this many bytes, each piece
// ending after its line feed.
constexpr std::size_t line_piece = 510;

// Text-mode reading: a CR LF line end arrives as a single line feed.
std::string without_carriage_returns(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Only a CR directly before an LF is dropped, so a lone CR stays: "a\rb\r\n" becomes "a\rb\n".
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

bool is_skipped_lead(char c)
{
    auto byte = static_cast<unsigned char>(c);
    // Covers the control bytes and the space, so leading tabs and blanks are dropped while
    // trailing ones stay part of the path.
    return byte >= 0x01 && byte <= 0x20;
}

// One piece of a line, as a C string: it ends at its first NUL.
void take_piece(std::string_view piece, std::vector<std::string>& paths)
{
    piece = piece.substr(0, piece.find('\0'));
    // A piece starting with '#' or ';' is a comment, and a lone line feed is an empty line;
    // neither gives a path.
    if (!piece.empty() && (piece[0] == '#' || piece[0] == ';' || piece[0] == '\n'))
        return;
    piece = piece.substr(0, piece.find('\n'));
    std::size_t start = 0;
    while (start < piece.size() && is_skipped_lead(piece[start]))
        start++;
    if (start < piece.size())
        paths.emplace_back(piece.substr(start));
}

bool read_stream(std::FILE* f, std::string& text)
{
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, n);
    // Reading ends at end of file or on an error, and only the error flag decides, so an empty
    // stream reads as an empty list.
    return !std::ferror(f);
}

}  // namespace

std::vector<std::string> split_script_list(std::string_view raw)
{
    std::string text = without_carriage_returns(raw);
    std::vector<std::string> paths;
    std::string_view rest = text;
    while (!rest.empty()) {
        // A longer line is cut. A 600-byte line plus its line feed yields a piece of 510 bytes and
        // then one of 91, and each piece is taken as its own path.
        std::size_t length = std::min(rest.size(), line_piece);
        std::size_t line_feed = rest.substr(0, length).find('\n');
        if (line_feed != std::string_view::npos)
            length = line_feed + 1;
        take_piece(rest.substr(0, length), paths);
        rest.remove_prefix(length);
    }
    return paths;
}

bool read_script_list(const Options& options, std::vector<std::string>& paths)
{
    std::string text;
    bool ok;
    if (options.list_source == ListSource::standard_input) {
        ok = read_stream(stdin, text);
    } else {
        platform::File f(std::fopen(options.list_path.c_str(), "rb"));
        ok = f && read_stream(f.get(), text);
    }
    if (!ok) {
        const char* name = options.list_source == ListSource::file ? options.list_path.c_str()
                                                                   : "(standard input)";
        std::fprintf(stderr, "Couldn't read script list %s\r\n", name);
        return false;
    }
    auto listed = split_script_list(text);
    paths.insert(paths.end(), listed.begin(), listed.end());
    return true;
}
