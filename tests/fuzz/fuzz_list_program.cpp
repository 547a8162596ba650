// A file listed by zemblor --list: the program's kind from its header, the
// payload, every chunk inflated for its length and dump head. Whatever the
// bytes, the listing ends with a status of 0 or 1, a status of 1 comes
// with at least one message, and every line ends in CR LF.
#include "packer/listing/list_program.hpp"

#include <cstdint>
#include <string>

namespace {

bool lines_end_in_crlf(const std::string& text)
{
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            return false;
    return text.empty() || text.back() == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string out, err;
    int status = list_program_bytes("fuzz", {data, size}, out, err);
    if ((status != 0 && status != 1) || (status == 1) == err.empty())
        __builtin_trap();
    if (!lines_end_in_crlf(out) || !lines_end_in_crlf(err) || out.empty())
        __builtin_trap();
    return 0;
}
