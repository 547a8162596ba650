// Byte buffers taken from the C allocator, released by their owner on every path.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// An allocation of 0 bytes succeeds: it gives a valid, empty buffer.
inline HeapBuffer allocate_buffer(std::size_t size)
{
    return HeapBuffer(static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1)));
}

// Resizes buffer, keeping its contents. On failure buffer is left as it was.
inline bool resize_buffer(HeapBuffer& buffer, std::size_t size)
{
    void* p = std::realloc(buffer.get(), size != 0 ? size : 1);
    if (p == nullptr)
        return false;
    buffer.release();
    buffer.reset(static_cast<std::uint8_t*>(p));
    return true;
}
