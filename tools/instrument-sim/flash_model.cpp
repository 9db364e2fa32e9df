/*
 * Models the instrument's NOR flash as one byte vector per region, where the sealed region's
 * vector also holds the 4-byte seal word and the spare bytes after it. Reads go through locate(),
 * which maps an address into whichever bank covers it; anything outside reads as 0xFF. program()
 * and writeSeal() can only clear bits, and erase() resets the seal tail first and then the sectors
 * in order. erase(), program() and writeSeal() pass the bytes they touched to stored(), which
 * forwards them to an optional FlashStore at their offset in dump(), the concatenation of the
 * banks without their spare bytes.
 */
#include "instrument-sim/flash_model.h"

#include <algorithm>
#include <utility>

namespace fwup::sim {

namespace {

// What a region's bank holds past the region itself: the seal word and the spare bytes when the
// seal lies after it.
std::uint64_t sealTail(int region, SealPlace seal) {
    // With the seal after region 1 and spare 12, region 1's bank is 16 bytes longer than the
    // region and region 0's bank gets nothing extra.
    return region == seal.region ? 4 + std::uint64_t{seal.spare} : 0;
}

std::size_t sectors(std::uint32_t length) {
    // Rounds up, so a partial last sector still costs one erase step: 0x7BFFC bytes give 0x7C
    // sectors.
    return (std::size_t{length} + FlashModel::sectorSize - 1) / FlashModel::sectorSize;
}

} // namespace

// Returns an empty string for a usable layout and the first problem found otherwise; region 0 is
// checked before region 1.
std::string FlashModel::checkLayout(FlashRange region0, FlashRange region1, SealPlace seal) {
    if (region0.length == 0) return "region 0 must not be empty";
    if (seal.region == 1 && region1.length == 0) return "the seal follows region 1, which is empty";
    const std::uint64_t bank0End = region0.end() + sealTail(0, seal);
    // The bank end is exclusive, so a bank ending exactly at 4 GiB is accepted and every bank
    // address still fits in 32 bits.
    if (bank0End > 0x100000000ull) return "region 0 and its seal word must end below 4 GiB";
    // An empty region 1 cannot overlap anything, and it cannot hold the seal because that case was
    // refused above.
    if (region1.length == 0) return {};
    const std::uint64_t bank1End = region1.end() + sealTail(1, seal);
    if (bank1End > 0x100000000ull) return "region 1 and its seal word must end below 4 GiB";
    // Half-open overlap test on whole banks, so the seal word and the spare bytes also count as
    // occupied.
    if (region1.start < bank0End && bank1End > region0.start)
        return "region 1 overlaps region 0 or the seal word";
    return {};
}

// Both banks start fully erased; an unused region 1 gets an empty bank.
FlashModel::FlashModel(FlashRange region0, FlashRange region1, SealPlace seal)
    : region0_(region0), region1_(region1), seal_(seal),
      bank0_(static_cast<std::size_t>(region0.length + sealTail(0, seal)), 0xFF),
      bank1_(static_cast<std::size_t>(region1.length + sealTail(1, seal)), 0xFF) {}

bool FlashModel::sealed() const {
    // For a seal after region 0, the marker alone is not enough: that region's last word must also
    // have been programmed.
    return seal() == sealMarker && (seal_.region != 0 || wordAt(lastWordAddress()) != 0xFFFFFFFF);
}

bool FlashModel::readable(std::uint32_t address, std::uint32_t count) const {
    for (int i = 0; i < regionCount(); ++i) {
        const FlashRange r = region(i);
        // Uses the bank size instead of the region length, so reads may reach the seal word and
        // the spare bytes, which program() may not write.
        if (FlashRange{r.start, static_cast<std::uint32_t>(bank(i).size())}.contains(address,
                                                                                     count))
            return true;
    }
    return false;
}

bool FlashModel::writable(std::uint32_t address, std::uint32_t count) const {
    // The length test stops an empty region 1 from accepting a zero-byte write at its start.
    return region0_.contains(address, count) ||
           (region1_.length && region1_.contains(address, count));
}

std::uint8_t* FlashModel::locate(std::uint32_t address) {
    // Shares the const lookup; the cast is sound because the banks themselves are not const here.
    return const_cast<std::uint8_t*>(std::as_const(*this).locate(address));
}

const std::uint8_t* FlashModel::locate(std::uint32_t address) const {
    for (int i = 0; i < regionCount(); ++i) {
        const std::uint32_t start = region(i).start;
        // The unsigned difference makes addresses below `start` fail the size test.
        if (address >= start && address - start < bank(i).size()) return &bank(i)[address - start];
    }
    return nullptr;
}

std::uint8_t FlashModel::byteAt(std::uint32_t address) const {
    const std::uint8_t* p = locate(address);
    return p ? *p : 0xFF;
}

std::uint32_t FlashModel::wordAt(std::uint32_t address) const {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = (word << 8) | byteAt(address + static_cast<std::uint32_t>(i));
    return word;
}

std::size_t FlashModel::eraseSteps() const {
    // One step for the seal tail plus every sector of both regions.
    return 1 + sectors(region0_.length) + sectors(region1_.length);
}

void FlashModel::erase(std::size_t steps) {
    // Larger counts are clamped, so the SIZE_MAX default means a full erase.
    steps = std::min(steps, eraseSteps());
    for (std::size_t step = 0; step < steps; ++step) {
        // Step 0: the seal word and the spare bytes behind it; then the sectors in order.
        int index = seal_.region;
        // Step 0 spans from the region's end to its bank's end: the seal word and the spare bytes.
        std::size_t from = region(index).length;
        std::size_t count = bank(index).size() - from;
        if (step > 0) {
            std::size_t sector = step - 1;
            // Steps past region 0's sectors continue in region 1: with 0x7C sectors in region 0,
            // step 0x7D is sector 0 of region 1.
            index = sector < sectors(region0_.length) ? 0 : 1;
            if (index == 1) sector -= sectors(region0_.length);
            from = sector * sectorSize;
            // The last sector of a region may be partial and is cut at the region's end.
            count = std::min<std::size_t>(sectorSize, region(index).length - from);
        }
        std::fill_n(bank(index).begin() + static_cast<std::ptrdiff_t>(from), count,
                    std::uint8_t{0xFF});
        // The erased spare bytes are included here, and stored() drops them.
        stored(region(index).start + static_cast<std::uint32_t>(from), count);
    }
}

std::optional<ProgramFailure> FlashModel::program(std::uint32_t address,
                                                  std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t old = byteAt(address + static_cast<std::uint32_t>(i));
        // A byte can be programmed only if every 1 bit it asks for is still 1: old 0xF0 accepts
        // 0x30 but refuses 0x0F.
        if ((old & data[i]) == data[i]) continue;
        // Report the whole word the controller was programming, as the datum asked for.
        const std::size_t wordOffset = i & ~std::size_t{3};
        ProgramFailure failure;
        failure.address = address + static_cast<std::uint32_t>(wordOffset);
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t b = wordOffset + k < data.size() ? data[wordOffset + k] : 0xFF;
            failure.datum |= std::uint32_t{b} << (8 * k);
        }
        return failure;
    }
    // Nothing is written until every byte has passed, which makes a refused program leave the
    // flash unchanged.
    for (std::size_t i = 0; i < data.size(); ++i)
        *locate(address + static_cast<std::uint32_t>(i)) &= data[i];
    stored(address, data.size());
    return std::nullopt;
}

void FlashModel::writeSeal() {
    for (std::uint32_t k = 0; k < 4; ++k)
        *locate(sealAddress() + k) &= static_cast<std::uint8_t>(sealMarker >> (8 * k));
    stored(sealAddress(), 4);
}

std::optional<NonBlank> FlashModel::firstNonBlank() const {
    auto scan = [this](std::uint32_t start,
                       const std::vector<std::uint8_t>& bytes) -> std::optional<NonBlank> {
        auto it =
            std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
        if (it == bytes.end()) return std::nullopt;
        const auto address = start + static_cast<std::uint32_t>(it - bytes.begin());
        // The reported word may run past the bank, and bytes beyond it read 0xFF.
        return NonBlank{address, wordAt(address)};
    };
    // Region 0's bank, including its seal tail, is searched before region 1.
    if (auto found = scan(region0_.start, bank0_)) return found;
    return scan(region1_.start, bank1_);
}

std::size_t FlashModel::shown(int index) const {
    // The spare bytes are not the instrument's content.
    return bank(index).size() - (index == seal_.region ? seal_.spare : 0);
}

std::vector<std::uint8_t> FlashModel::dump() const {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < regionCount(); ++i)
        out.insert(out.end(), bank(i).begin(),
                   bank(i).begin() + static_cast<std::ptrdiff_t>(shown(i)));
    return out;
}

bool FlashModel::restore(std::span<const std::uint8_t> image) {
    // The size is checked before any copy, so a wrong image changes nothing; the spare bytes are
    // not restored.
    if (image.size() != dumpSize()) return false;
    std::copy_n(image.begin(), shown(0), bank0_.begin());
    // An empty region 1 copies nothing.
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(shown(0)), shown(1), bank1_.begin());
    return true;
}

void FlashModel::stored(std::uint32_t address, std::size_t count) {
    if (!store_) return;
    for (int i = 0; i < regionCount(); ++i) {
        const std::uint32_t offset = address - region(i).start;
        // Only the first bank that holds `address` is served, and the count is cut at that bank's
        // content, so one call never reaches into the other bank.
        if (address < region(i).start || offset >= shown(i)) continue;
        const std::size_t n = std::min<std::size_t>(count, shown(i) - offset);
        // Bank 1's bytes sit after all of bank 0's content in dump().
        store_->store((i == 1 ? shown(0) : 0) + offset, {bank(i).data() + offset, n});
        return;
    }
}

} // namespace fwup::sim
