// inflate_chunk on any bytes.
#include "runtime/chunk_loading.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t length = 0, capacity = 0;
    HeapBuffer out = inflate_chunk({data, size}, &length, &capacity);
    if (out && length > capacity)
        __builtin_trap();
    return 0;
}
