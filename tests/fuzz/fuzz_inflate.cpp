// inflate_chunk on any bytes, against zlib's inflate: the same streams
// accepted, with the same bytes, and the same refused.
#include "runtime/chunk_loading.hpp"
#include "tests/support/zlib_oracle.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t length = 0, capacity = 0;
    HeapBuffer out = inflate_chunk({data, size}, &length, &capacity);
    if (out && length > capacity)
        __builtin_trap();
    auto expected = zlib_inflated({data, size});
    if (bool(out) != expected.has_value())
        __builtin_trap();
    if (out && (length != expected->size() ||
                (length != 0 && std::memcmp(out.get(), expected->data(), length) != 0)))
        __builtin_trap();
    return 0;
}
