/*
 * Holds a sparse firmware image as a vector of regions, each an owned buffer with start, length
 * and capacity, kept sorted by start and disjoint, with touching blocks merged when added. A
 * separate queue of single-byte pending writes sits over the regions: readBlock, byteAt and the
 * typed reads apply it, and commitWrites folds it into the regions through storeByte. Most public
 * methods take a timed lock and quietly return 0, -1 or nothing when it is not obtained in time.
 * cursorIndex_ remembers the last region visited so that ascending findRun calls can resume there;
 * addBlock resets it. imageOps exposes these operations as a table of callbacks.
 */
#include "image/firmware_image.h"

#include "platform/message_box.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace fwup {

namespace {

// Highest 32-bit address. Sizes and ends are computed in 64 bits and compared against it to catch
// wraparound.
constexpr std::uint64_t addressLimit = 0xFFFFFFFFu;
// Smallest buffer for a new region, so a region started by a one-byte store can take appends
// without reallocating at once.
constexpr std::uint32_t minRegionCapacity = 128;

// For the few allocations that do not go through allocateMemory (the image record and the
// region table): the user hears about them the same way.
void reportAllocationFailure(std::size_t size) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to allocate 0x%.8X bytes of memory!",
                  static_cast<unsigned>(size));
    showMessageBox({text, "Error", MessageIcon::error, MessageOwner::topMost});
}

// Caps a 64-bit size to the 32-bit range.
std::uint32_t clampCapacity(std::uint64_t capacity) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, addressLimit));
}

// Capacity after appending or prepending `size` bytes: grows by more than double, so that
// loading a package record by record stays linear.
std::uint32_t grownCapacity(const ImageRegion& region, std::uint32_t size) {
    // Keeps the capacity when the free tail already fits. Example: capacity 1000, length 900, size
    // 200 leaves 100 free, so the result is 200 + 125 + 2000 + 128 = 2453.
    if (region.capacity - region.length >= size) return region.capacity;
    std::uint64_t capacity = region.capacity;
    return clampCapacity(size + capacity / 8 + 2 * capacity + 128);
}

// Computed in 64 bits so a region ending at 0xFFFFFFFF does not wrap. It relies on length never
// being 0.
std::uint64_t lastOf(const ImageRegion& region) {
    return std::uint64_t{region.start} + region.length - 1;
}

} // namespace

std::unique_ptr<FirmwareImage> FirmwareImage::create() {
    try {
        return std::make_unique<FirmwareImage>(Key{});
    } catch (const std::bad_alloc&) {
        reportAllocationFailure(sizeof(FirmwareImage));
        return nullptr;
    }
}

FirmwareImage::~FirmwareImage() = default;

// Waits at most lockWaitMs. The returned lock may not own the mutex, so every caller checks
// owns_lock.
std::unique_lock<TimedMutex> FirmwareImage::lock() {
    std::unique_lock held(lock_, std::defer_lock);
    (void)held.try_lock_for(std::chrono::milliseconds(lockWaitMs));
    return held;
}

// Index of the first region that begins after `address` (regions_.size() when none does).
std::size_t FirmwareImage::successorIndex(std::uint32_t address) const {
    // Example: with regions starting at 0x100 and 0x200, address 0x150 gives 1 and address 0x200
    // gives 2.
    auto it = std::upper_bound(
        regions_.begin(), regions_.end(), address,
        [](std::uint32_t value, const ImageRegion& region) { return value < region.start; });
    return static_cast<std::size_t>(it - regions_.begin());
}

const ImageRegion* FirmwareImage::regionHolding(std::uint32_t address) const {
    std::size_t next = successorIndex(address);
    // No region starts at or before the address.
    if (next == 0) return nullptr;
    const ImageRegion& region = regions_[next - 1];
    return address <= lastOf(region) ? &region : nullptr;
}

bool FirmwareImage::insertRegion(std::size_t index, std::uint32_t address, const std::uint8_t* data,
                                 std::uint32_t size, int fill) {
    // Growing the table before allocating the region buffer means that a failure here leaves
    // nothing to free.
    if (regions_.size() == regions_.capacity()) {
        std::size_t wanted = std::max<std::size_t>(8, regions_.capacity() * 2);
        try {
            regions_.reserve(wanted);
        } catch (const std::bad_alloc&) {
            reportAllocationFailure(wanted * sizeof(ImageRegion));
            return false;
        }
    }
    ImageRegion region;
    region.capacity = std::max(size, minRegionCapacity);
    // A null result means the allocation failed; allocateMemory has already informed the user.
    region.data = allocateMemory(region.capacity);
    if (!region.data) return false;
    if (data) {
        std::memcpy(region.data.get(), data, size);
    } else {
        std::memset(region.data.get(), fill, size);
    }
    region.start = address;
    region.length = size;
    // Room was reserved above and regions move without throwing.
    regions_.insert(regions_.begin() + static_cast<std::ptrdiff_t>(index), std::move(region));
    return true;
}

int FirmwareImage::addBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t size,
                            int fill) {
    // Counted as a change and the cursor dropped even when the call then fails. Returns 0 on
    // success, -1 on a bad fill, wraparound, overlap or allocation failure.
    ++changeCount_;
    cursorIndex_ = -1;
    if (size == 0) return 0; // nothing to hold; a zero-length region would break the invariants
    // Without data, fill must be a byte value.
    if (!data && (fill < 0 || fill > 0xFF)) return -1;
    if (std::uint64_t{address} + size - 1 > addressLimit) return -1; // would wrap around
    const std::uint32_t last = address + size - 1;

    // The neighbours: the last region beginning at or before `address`, and the one after it.
    const std::size_t next = successorIndex(address);
    ImageRegion* before = next > 0 ? &regions_[next - 1] : nullptr;
    ImageRegion* after = next < regions_.size() ? &regions_[next] : nullptr;
    // Overlap with existing data is rejected outright, never partly overwritten. Example: with
    // [0x100, 0x1FF] held, a 0x20-byte block at 0x1F0 fails here.
    if (before && lastOf(*before) >= address) return -1;
    if (after && after->start <= last) return -1;

    // Both tests are done in 64 bits so that a region ending at 0xFFFFFFFF is not treated as
    // touching address 0.
    const bool touchesBefore = before && lastOf(*before) + 1 == address;
    const bool touchesAfter = after && std::uint64_t{last} + 1 == after->start;

    if (touchesBefore) {
        // Append, and when the block closes the gap to the next region, merge that one too.
        const std::uint64_t joined =
            std::uint64_t{before->length} + size + (touchesAfter ? after->length : 0);
        if (joined > addressLimit) return -1;
        std::uint32_t capacity = grownCapacity(*before, size);
        // grownCapacity only allows for the new block. Example: capacity 256, length 200, size 50,
        // next region 1000 bytes: grownCapacity stays 256 while joined is 1250, so the capacity
        // becomes 2500.
        if (touchesAfter && capacity < joined) {
            capacity = clampCapacity(2 * std::max<std::uint64_t>(joined, minRegionCapacity));
        }
        if (capacity != before->capacity) {
            if (!reallocateMemory(before->data, capacity)) return -1;
            before->capacity = capacity;
        }
        // The pointer is taken after the resize because the buffer may have moved.
        std::uint8_t* end = before->data.get() + before->length;
        if (data) {
            std::memcpy(end, data, size);
        } else {
            std::memset(end, fill, size);
        }
        before->length += size;
        if (touchesAfter) {
            std::memcpy(before->data.get() + before->length, after->data.get(), after->length);
            before->length += after->length;
            // `after` is regions_[next], and its bytes were copied before the erase invalidates
            // it.
            regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(next));
        }
        return 0;
    }

    if (touchesAfter) {
        // Prepend: make room, move the old bytes up, put the new ones in front.
        if (std::uint64_t{after->length} + size > addressLimit) return -1;
        const std::uint32_t capacity = grownCapacity(*after, size);
        if (capacity != after->capacity) {
            if (!reallocateMemory(after->data, capacity)) return -1;
            after->capacity = capacity;
        }
        // memmove because source and destination overlap.
        std::memmove(after->data.get() + size, after->data.get(), after->length);
        if (data) {
            std::memcpy(after->data.get(), data, size);
        } else {
            std::memset(after->data.get(), fill, size);
        }
        after->start = address;
        after->length += size;
        return 0;
    }

    // Neither neighbour touches, so a new region goes in at `next`, which keeps the vector sorted.
    return insertRegion(next, address, data, size, fill) ? 0 : -1;
}

// The first run of region data within [start, end]. Resumes at the cursor when that lies at or
// before `start`, so ascending lookups do not search from the beginning every time.
std::optional<FirmwareImage::Run> FirmwareImage::findRun(std::uint32_t start, std::uint32_t end) {
    if (start > end || regions_.empty()) return std::nullopt;
    std::size_t index;
    // The bounds check covers a cursor left stale by regionAt or an erase. A cursor behind start
    // only costs the skip loop below.
    if (cursorIndex_ >= 0 && static_cast<std::size_t>(cursorIndex_) < regions_.size() &&
        regions_[static_cast<std::size_t>(cursorIndex_)].start <= start) {
        index = static_cast<std::size_t>(cursorIndex_);
    } else {
        std::size_t next = successorIndex(start);
        // When every region starts after `start`, the scan begins at index 0.
        index = next > 0 ? next - 1 : 0;
    }
    for (; index < regions_.size(); ++index) {
        // The cursor advances with the scan, so the next ascending call resumes here.
        cursorIndex_ = static_cast<std::int32_t>(index);
        const ImageRegion& region = regions_[index];
        const std::uint64_t regionLast = lastOf(region);
        if (regionLast < start) continue;
        // Regions are sorted, so nothing later can lie within [start, end].
        if (region.start > end) return std::nullopt;
        const std::uint32_t runStart = std::max(region.start, start);
        const std::uint64_t runLast = std::min<std::uint64_t>(regionLast, end);
        // Example: region [0x100, 0x1FF] with start 0x180 and end 0x300 gives Run{0x180, 0x80}.
        return Run{runStart, static_cast<std::uint32_t>(runLast - runStart + 1)};
    }
    return std::nullopt;
}

std::uint32_t FirmwareImage::readBlock(std::uint32_t start, std::uint32_t end, std::uint32_t maxGap,
                                       std::uint8_t* dst, std::uint32_t* runStart,
                                       std::int32_t maxLen) {
    // Returns the byte count of one run starting at *runStart, capped at maxLen. A null dst only
    // measures it.
    if (maxLen <= 0) return 0;
    const std::optional<Run> first = findRun(start, end);
    if (!first) return 0;
    const std::uint32_t s = first->start;
    const std::uint64_t limit = static_cast<std::uint64_t>(maxLen);
    std::uint64_t n = first->length;
    if (maxGap > 0) {
        // Bridge gaps of at most maxGap bytes; the 64-bit sums cannot wrap past the top address.
        while (n < limit) {
            const std::uint64_t from = s + n;
            if (from > end) break;
            const std::optional<Run> more = findRun(static_cast<std::uint32_t>(from), end);
            if (!more) break;
            // Example: with runs [0x100, 0x10F] and [0x114, 0x11F], maxGap 4 bridges the 4-byte
            // hole and n becomes 0x20. With maxGap 3, n stays 0x10.
            const std::uint64_t distance = more->start - from;
            if (distance > maxGap) break;
            n += distance + more->length;
        }
    }
    n = std::min(n, limit);
    const auto count = static_cast<std::uint32_t>(n);

    if (dst) {
        const std::uint64_t runLast = s + n - 1;
        // Prefilled so that bridged holes read as 0xFF.
        std::memset(dst, 0xFF, count);
        std::size_t next = successorIndex(s);
        for (std::size_t i = next > 0 ? next - 1 : 0; i < regions_.size(); ++i) {
            const ImageRegion& region = regions_[i];
            if (region.start > runLast) break;
            const std::uint64_t from = std::max<std::uint64_t>(region.start, s);
            const std::uint64_t to = std::min(lastOf(region), runLast);
            if (from > to) continue;
            std::memcpy(dst + (from - s), region.data.get() + (from - region.start), to - from + 1);
        }
        // Pending writes win over region bytes; replayed oldest first so the newest stays.
        const PendingWrite* queue = pending();
        for (std::uint32_t i = 0; i < pendingCount_; ++i) {
            if (queue[i].address >= s && queue[i].address <= runLast) {
                dst[queue[i].address - s] = queue[i].value;
            }
        }
    }
    if (runStart) *runStart = s;
    return count;
}

// Scans from the newest pending write. It returns 0x100 + value for a pending byte, the region
// byte (0..0xFF) otherwise, and -1 where there is no data.
int FirmwareImage::byteAt(std::uint32_t address) const {
    const PendingWrite* queue = pending();
    for (std::uint32_t i = pendingCount_; i-- > 0;) {
        if (queue[i].address == address) return 0x100 + queue[i].value;
    }
    const ImageRegion* region = regionHolding(address);
    if (!region) return -1;
    return region->data[address - region->start];
}

std::optional<RegionSpan> FirmwareImage::regionAt(std::uint32_t index) {
    if (index >= regions_.size()) return std::nullopt;
    // Moves the cursor so that a following findRun near this region resumes from it.
    cursorIndex_ = static_cast<std::int32_t>(index);
    return RegionSpan{regions_[index].start, regions_[index].length};
}

// Does not lock; commitWrites calls it under the lock. A byte inside a region is overwritten in
// place, otherwise addBlock adds it as one byte.
int FirmwareImage::storeByte(std::uint32_t address, std::uint8_t value) {
    std::size_t next = successorIndex(address);
    if (next > 0) {
        ImageRegion& region = regions_[next - 1];
        if (address <= lastOf(region)) {
            region.data[address - region.start] = value;
            return 0;
        }
    }
    return addBlock(address, &value, 1);
}

int FirmwareImage::readFilled(std::uint32_t address, std::uint32_t count, std::uint8_t* dst) {
    if (count == 0) return 0;
    // Filled before locking, so a failed lock still leaves dst as 0xFF with result 0. Only region
    // bytes are copied here; pending writes are not applied.
    std::memset(dst, 0xFF, count);
    auto held = lock();
    if (!held.owns_lock()) return 0;
    const std::uint64_t last = std::uint64_t{address} + count - 1; // past the top: no data
    std::size_t next = successorIndex(address);
    for (std::size_t i = next > 0 ? next - 1 : 0; i < regions_.size(); ++i) {
        const ImageRegion& region = regions_[i];
        if (region.start > last) break;
        const std::uint64_t from = std::max<std::uint64_t>(region.start, address);
        const std::uint64_t to = std::min(lastOf(region), last);
        if (from > to) continue;
        std::memcpy(dst + (from - address), region.data.get() + (from - region.start),
                    to - from + 1);
    }
    return 0;
}

std::uint32_t FirmwareImage::totalSize() {
    auto held = lock();
    if (!held.owns_lock()) return 0;
    // Summed in 64 bits and clamped, so a total beyond 32 bits reads as 0xFFFFFFFF. A failed lock
    // reads as 0.
    std::uint64_t total = 0;
    for (const ImageRegion& region : regions_)
        total += region.length;
    return clampCapacity(total);
}

int FirmwareImage::commitWrites() {
    auto held = lock();
    if (!held.owns_lock()) return 1;
    int result = 0;
    const PendingWrite* queue = pending();
    // Oldest first, so the latest write to an address is the one that stays. It returns 1 if the
    // lock fails or any store fails.
    for (std::uint32_t i = 0; i < pendingCount_; ++i) {
        if (storeByte(queue[i].address, queue[i].value) != 0) result = 1;
    }
    // The queue is freed even when a store failed, so those writes are not retried. changeCount_
    // is cleared after storeByte's addBlock calls have raised it.
    releaseMemory(pendingBlock_);
    pendingCount_ = 0;
    pendingCapacity_ = 0;
    changeCount_ = 0;
    return result;
}

std::uint32_t FirmwareImage::firstAddress() {
    auto held = lock();
    // An empty image and a failed lock both give 0, the same as a region starting at address 0.
    if (!held.owns_lock() || regions_.empty()) return 0;
    return regions_.front().start;
}

std::uint32_t FirmwareImage::lastAddress() {
    auto held = lock();
    if (!held.owns_lock() || regions_.empty()) return 0;
    return static_cast<std::uint32_t>(lastOf(regions_.back()));
}

// Little-endian value of `width` bytes: -1 when any byte is missing (out untouched), 1 when any
// came from a pending write, else 0.
int FirmwareImage::readTyped(std::uint32_t address, unsigned width, std::uint32_t& out) {
    auto held = lock();
    if (!held.owns_lock()) return -1;
    // A read that would run past the top address is reported as missing.
    if (std::uint64_t{address} + width - 1 > addressLimit) return -1;
    std::uint32_t value = 0;
    int result = 0;
    for (unsigned i = 0; i < width; ++i) {
        const int byte = byteAt(address + i);
        if (byte < 0) return -1;
        if (byte >= 0x100) result = 1;
        // Little-endian: 0x34 at the address and 0x12 after it give 0x1234.
        value |= static_cast<std::uint32_t>(byte & 0xFF) << (8 * i);
    }
    out = value;
    return result;
}

int FirmwareImage::readU8(std::uint32_t address, std::uint8_t& out) {
    std::uint32_t value = 0;
    const int result = readTyped(address, 1, value);
    // out changes only when every byte was present.
    if (result >= 0) out = static_cast<std::uint8_t>(value);
    return result;
}

int FirmwareImage::readU16(std::uint32_t address, std::uint16_t& out) {
    std::uint32_t value = 0;
    const int result = readTyped(address, 2, value);
    if (result >= 0) out = static_cast<std::uint16_t>(value);
    return result;
}

int FirmwareImage::readU32(std::uint32_t address, std::uint32_t& out) {
    return readTyped(address, 4, out);
}

// Returns the queue index of the new entry, which is the count before appending. Returns 0 when
// the lock fails.
std::uint32_t FirmwareImage::queueWrite(std::uint32_t address, std::uint8_t value) {
    auto held = lock();
    if (!held.owns_lock()) return 0;
    const std::uint32_t before = pendingCount_;
    ++changeCount_;
    if (pendingCount_ == pendingCapacity_) {
        // The queue grows by pendingGrowth entries at a time.
        const std::uint32_t capacity = pendingCapacity_ + pendingGrowth;
        if (!reallocateMemory(pendingBlock_, std::size_t{capacity} * sizeof(PendingWrite))) {
            return before; // dropped; the user has been told
        }
        pendingCapacity_ = capacity;
    }
    pending()[pendingCount_++] = PendingWrite{address, value};
    return before;
}

std::uint32_t FirmwareImage::writeU8(std::uint32_t address, std::uint8_t value) {
    return queueWrite(address, value);
}

// Bytes that would lie past 0xFFFFFFFF are not queued: they must not wrap around to address 0.
std::uint32_t FirmwareImage::writeU16(std::uint32_t address, std::uint16_t value) {
    const std::uint32_t index = queueWrite(address, static_cast<std::uint8_t>(value));
    // Stops at the top address, so address + 1 cannot wrap to 0.
    if (address < addressLimit) queueWrite(address + 1, static_cast<std::uint8_t>(value >> 8));
    return index;
}

std::uint32_t FirmwareImage::writeU32(std::uint32_t address, std::uint32_t value) {
    const std::uint32_t index = queueWrite(address, static_cast<std::uint8_t>(value));
    // Example: at 0xFFFFFFFE only bytes 0 and 1 are queued.
    for (unsigned i = 1; i < 4 && std::uint64_t{address} + i <= addressLimit; ++i) {
        queueWrite(address + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return index;
}

void FirmwareImage::undoLastWrite() {
    auto held = lock();
    // Removes only the newest byte, so after writeU32 it undoes one of the four.
    if (held.owns_lock() && pendingCount_ > 0) --pendingCount_;
}

void FirmwareImage::discardWrites(std::uint32_t address) {
    auto held = lock();
    if (!held.owns_lock()) return;
    PendingWrite* queue = pending();
    // remove_if keeps the remaining entries in order, so oldest-first replay still holds.
    PendingWrite* kept =
        std::remove_if(queue, queue + pendingCount_,
                       [address](const PendingWrite& w) { return w.address == address; });
    pendingCount_ = static_cast<std::uint32_t>(kept - queue);
}

void FirmwareImage::getState(std::uint8_t out[2]) {
    auto held = lock();
    out[0] = 0;
    // out[1] is 1 when the image changed since the last commit through queued writes or addBlock.
    // out[0] is always 0.
    out[1] = held.owns_lock() && changeCount_ != 0 ? 1 : 0;
}

namespace {

void destroyImage(std::unique_ptr<FirmwareImage>& image) {
    image.reset();
}

} // namespace

// Slot order is fixed by ImageOps; the null slots are operations not supplied here.
const ImageOps imageOps = {
    [](FirmwareImage& image) { return image.firstAddress(); },
    [](FirmwareImage& image) { return image.lastAddress(); },
    [](FirmwareImage& image, std::uint32_t address, std::uint8_t& out) {
        return image.readU8(address, out);
    },
    [](FirmwareImage& image, std::uint32_t address, std::uint16_t& out) {
        return image.readU16(address, out);
    },
    [](FirmwareImage& image, std::uint32_t address, std::uint32_t& out) {
        return image.readU32(address, out);
    },
    [](FirmwareImage& image, std::uint32_t address, std::uint8_t value) {
        return image.writeU8(address, value);
    },
    [](FirmwareImage& image, std::uint32_t address, std::uint16_t value) {
        return image.writeU16(address, value);
    },
    [](FirmwareImage& image, std::uint32_t address, std::uint32_t value) {
        return image.writeU32(address, value);
    },
    [](FirmwareImage& image) { image.undoLastWrite(); },
    [](FirmwareImage& image, std::uint32_t address) { image.discardWrites(address); },
    nullptr,
    nullptr,
    nullptr,
    destroyImage,
    nullptr,
    [](FirmwareImage& image, std::uint8_t* out) { image.getState(out); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::uint32_t totalSize(FirmwareImage* image) {
    // A null image counts as size 0.
    return image ? image->totalSize() : 0;
}

} // namespace fwup
