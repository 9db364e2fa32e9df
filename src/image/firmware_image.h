#pragma once

#include "platform/memory.h"
#include "platform/timed_mutex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fwup {

// One contiguous address range of the image. `capacity` is what `data` holds room for.
struct ImageRegion {
    MemoryBlock data;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;
};

struct RegionSpan {
    std::uint32_t start;
    std::uint32_t length;
    friend bool operator==(const RegionSpan&, const RegionSpan&) = default;
};

// A firmware package's bytes by 32-bit address: sorted, disjoint, never-touching regions, a
// queue of pending byte writes that reads see first, and a lock of its own.
//
// Primitives (addBlock, readBlock, byteAt, regionAt, storeByte, noteChange) take no lock: the
// caller holds lock() around them. Every other operation takes the lock itself, waiting at most
// 10 000 ms; when that wait runs out the operation does nothing and answers as if the image held
// no data there (reads -1 or 0, writes dropped, commitWrites 1).
class FirmwareImage {
    struct Key {}; // lets create() use make_unique while nobody else can construct one

public:
    static constexpr int lockWaitMs = 10000;
    // The pending-write queue grows by this many entries at a time.
    static constexpr std::uint32_t pendingGrowth = 100;

    // A new empty image, or none when memory runs out (the user has been told).
    static std::unique_ptr<FirmwareImage> create();

    explicit FirmwareImage(Key) {}
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;
    ~FirmwareImage();

    // Waits up to lockWaitMs; check owns_lock() on the result.
    std::unique_lock<TimedMutex> lock();

    // --- primitives (caller holds the lock) ---
    // 0, or -1 when [address, address+size-1] overlaps data already held, would run past
    // 0xFFFFFFFF, or memory runs out; the regions are then unchanged. `data` may be null, then
    // the block is `fill` (0..255). A block of size 0 holds nothing and is accepted.
    // changeCount rises and the cursor resets either way.
    int addBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t size,
                 int fill = -1);
    // The first run of data in [start, end], extended over gaps of at most maxGap bytes, at most
    // maxLen bytes; copies it to dst (0xFF in gaps, pending writes win) and its first address to
    // runStart. Returns the run's length, 0 when there is none.
    std::uint32_t readBlock(std::uint32_t start, std::uint32_t end, std::uint32_t maxGap,
                            std::uint8_t* dst, std::uint32_t* runStart, std::int32_t maxLen);
    // 0..255 from a region, 0x100 + value from a pending write, -1 when nothing is there.
    int byteAt(std::uint32_t address) const;
    std::optional<RegionSpan> regionAt(std::uint32_t index);
    // Overwrites the byte in place where a region holds the address, otherwise adds it as a
    // one-byte block; returns addBlock's result (0 for an overwrite).
    int storeByte(std::uint32_t address, std::uint8_t value);
    // changeCount += 1 (a writer that changed region data in place says so).
    void noteChange() { ++changeCount_; }

    // --- locked operations ---
    int readFilled(std::uint32_t address, std::uint32_t count, std::uint8_t* dst);
    std::uint32_t totalSize();
    int commitWrites();
    std::uint32_t firstAddress();
    std::uint32_t lastAddress();
    int readU8(std::uint32_t address, std::uint8_t& out);
    int readU16(std::uint32_t address, std::uint16_t& out);
    int readU32(std::uint32_t address, std::uint32_t& out);
    // Each returns the queue length before its (first) byte was queued.
    std::uint32_t writeU8(std::uint32_t address, std::uint8_t value);
    std::uint32_t writeU16(std::uint32_t address, std::uint16_t value);
    std::uint32_t writeU32(std::uint32_t address, std::uint32_t value);
    void undoLastWrite();
    void discardWrites(std::uint32_t address);
    void getState(std::uint8_t out[2]);

    // Observers for tests and tools (no lock).
    std::uint32_t regionCount() const { return static_cast<std::uint32_t>(regions_.size()); }
    std::uint32_t changeCount() const { return changeCount_; }
    std::uint32_t pendingCount() const { return pendingCount_; }

private:
    struct PendingWrite {
        std::uint32_t address;
        std::uint8_t value;
    };

    struct Run {
        std::uint32_t start;
        std::uint32_t length; // never 0
    };

    PendingWrite* pending() const { return reinterpret_cast<PendingWrite*>(pendingBlock_.get()); }
    std::uint32_t queueWrite(std::uint32_t address, std::uint8_t value);
    std::optional<Run> findRun(std::uint32_t start, std::uint32_t end);
    std::size_t successorIndex(std::uint32_t address) const;
    const ImageRegion* regionHolding(std::uint32_t address) const;
    bool insertRegion(std::size_t index, std::uint32_t address, const std::uint8_t* data,
                      std::uint32_t size, int fill);
    int readTyped(std::uint32_t address, unsigned width, std::uint32_t& out);

    std::vector<ImageRegion> regions_; // ascending start; the last one is the cached last region
    std::uint32_t changeCount_ = 1;
    std::uint32_t pendingCount_ = 0;
    std::uint32_t pendingCapacity_ = 0;
    MemoryBlock pendingBlock_; // pendingCapacity_ entries, oldest first
    TimedMutex lock_;
    std::int32_t cursorIndex_ = -1; // region last visited by a lookup; -1 when invalid
};

// The image's operation table, in its fixed slot order (empty slots hold nothing).
struct ImageOps {
    std::uint32_t (*firstAddress)(FirmwareImage&);
    std::uint32_t (*lastAddress)(FirmwareImage&);
    int (*readU8)(FirmwareImage&, std::uint32_t, std::uint8_t&);
    int (*readU16)(FirmwareImage&, std::uint32_t, std::uint16_t&);
    int (*readU32)(FirmwareImage&, std::uint32_t, std::uint32_t&);
    std::uint32_t (*writeU8)(FirmwareImage&, std::uint32_t, std::uint8_t);
    std::uint32_t (*writeU16)(FirmwareImage&, std::uint32_t, std::uint16_t);
    std::uint32_t (*writeU32)(FirmwareImage&, std::uint32_t, std::uint32_t);
    void (*undoLastWrite)(FirmwareImage&);
    void (*discardWrites)(FirmwareImage&, std::uint32_t);
    void* slot10;
    void* slot11;
    void* slot12;
    void (*destroy)(std::unique_ptr<FirmwareImage>&);
    void* slot14;
    void (*getState)(FirmwareImage&, std::uint8_t*);
    void* slot16;
    void* slot17;
    void* slot18;
    void* slot19;
};

extern const ImageOps imageOps;

// Sum of all region lengths; 0 for no image.
std::uint32_t totalSize(FirmwareImage* image);

} // namespace fwup
