#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace fwup {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// A block from allocateMemory; empty when the allocation failed.
using MemoryBlock = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Returns a new block of `size` bytes (contents undefined), or an empty one after telling the
// user "Failed to allocate 0x%.8X bytes of memory!" in an error message box.
MemoryBlock allocateMemory(std::size_t size);

// Grows or shrinks a block, keeping its first bytes; on failure the user is told as above, the
// old block stays as it was and false is returned.
bool reallocateMemory(MemoryBlock& block, std::size_t size);

// Frees a block; an empty one is ignored.
inline void releaseMemory(MemoryBlock& block) noexcept {
    block.reset();
}

} // namespace fwup
