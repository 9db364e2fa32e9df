/*
 * Allocates through malloc and realloc; a failure shows an error box with the size and gives the
 * caller an empty block or false.
 */
#include "platform/memory.h"

#include "platform/message_box.h"

#include <cstdio>

namespace fwup {

namespace {

void reportAllocationFailure(std::size_t size) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to allocate 0x%.8X bytes of memory!",
                  static_cast<unsigned>(size));
    showMessageBox({text, "Error", MessageIcon::error, MessageOwner::topMost});
}

} // namespace

MemoryBlock allocateMemory(std::size_t size) {
    // A zero size asks for one byte, so a success is never empty.
    MemoryBlock block{static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size))};
    if (!block) reportAllocationFailure(size);
    return block;
}

bool reallocateMemory(MemoryBlock& block, std::size_t size) {
    void* grown = std::realloc(block.get(), size == 0 ? 1 : size);
    if (!grown) {
        reportAllocationFailure(size);
        return false;
    }
    (void)block.release();
    block.reset(static_cast<std::uint8_t*>(grown));
    return true;
}

} // namespace fwup
