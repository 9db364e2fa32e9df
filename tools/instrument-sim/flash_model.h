#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwup::sim {

struct FlashRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;

    std::uint64_t end() const { return std::uint64_t{start} + length; }
    bool contains(std::uint64_t address, std::uint64_t count) const {
        return address >= start && address + count <= end();
    }
};

// The marker that says "the application is complete", in the 4 bytes after the sealed region.
inline constexpr std::uint32_t sealMarker = 0x87654321;

// Where the seal word lies: right after region 0 (the SWIFTPROBE) or right after region 1 (the
// TARVO Dosemeter, whose bootloader reads the seal in a window that reaches `spare` bytes past
// it: flash that nothing writes, so it reads erased).
struct SealPlace {
    int region = 0;
    std::uint32_t spare = 0;
};

// Where a program operation stopped: the word that would have needed a 0 -> 1 transition and
// the datum that was asked for there.
struct ProgramFailure {
    std::uint32_t address = 0;
    std::uint32_t datum = 0;
};

// First location that is not erased and the 4 bytes found from there (little-endian).
struct NonBlank {
    std::uint32_t address = 0;
    std::uint32_t content = 0;
};

// Where the flash is kept besides memory (a file): told of every change, by the changed bytes'
// place in FlashModel::dump().
class FlashStore {
public:
    virtual void store(std::size_t offset, std::span<const std::uint8_t> bytes) = 0;

protected:
    ~FlashStore() = default;
};

// NOR flash as the bootloader sees it: region 0, an optional region 1 elsewhere, and the 4-byte
// seal word directly after one of them. Erased bytes read 0xFF; programming can only clear bits.
class FlashModel {
public:
    // An erase runs in steps, as a flash erases sector by sector: first the seal word, so that an
    // erase cut short never leaves a marked application behind, then each region a sector at a
    // time.
    static constexpr std::uint32_t sectorSize = 0x1000;

    // Empty when the layout is unusable (zero-length region 0 or sealed region, wrap past
    // 4 GiB, overlap).
    static std::string checkLayout(FlashRange region0, FlashRange region1, SealPlace seal = {});

    explicit FlashModel(FlashRange region0 = {0x104000, 0x7BFFC}, FlashRange region1 = {},
                        SealPlace seal = {});

    // Regions the bootloader reports: 1 or 2.
    int regionCount() const { return region1_.length ? 2 : 1; }
    FlashRange region(int index) const { return index == 0 ? region0_ : region1_; }
    std::uint32_t sealAddress() const {
        return static_cast<std::uint32_t>(region(seal_.region).end());
    }
    // The last word of the sealed region.
    std::uint32_t lastWordAddress() const { return sealAddress() - 4; }
    // A complete application: the marker in the seal word and, for a seal after region 0, that
    // region's last word programmed (the SWIFTPROBE writes it last of all).
    bool sealed() const;

    // Readable: the regions, the seal word and the spare bytes after it. Writable by program():
    // the regions only, and the whole range inside one of them.
    bool readable(std::uint32_t address, std::uint32_t count) const;
    bool writable(std::uint32_t address, std::uint32_t count) const;

    // 0xFF outside the flash.
    std::uint8_t byteAt(std::uint32_t address) const;
    std::uint32_t wordAt(std::uint32_t address) const;
    std::uint32_t seal() const { return wordAt(sealAddress()); }

    std::size_t eraseSteps() const;
    // The first `steps` steps of an erase; all of them (everything, seal included, back to 0xFF)
    // by default.
    void erase(std::size_t steps = SIZE_MAX);
    // AND-programs `data` at `address` (must be writable). All or nothing: when any byte would
    // need a 0 -> 1 transition nothing is changed and the first such word is reported.
    std::optional<ProgramFailure> program(std::uint32_t address,
                                          std::span<const std::uint8_t> data);
    // AND-programs the marker into the seal word.
    void writeSeal();
    std::optional<NonBlank> firstNonBlank() const;

    // Each region followed by the seal word where it lies: region 0, the seal, then region 1 when
    // there is one (SWIFTPROBE); region 0, region 1, then the seal (Dosemeter).
    std::vector<std::uint8_t> dump() const;
    std::size_t dumpSize() const { return shown(0) + shown(1); }
    // The flash as dump() gave it; false, and nothing changed, when `image` is not of its size.
    bool restore(std::span<const std::uint8_t> image);

    // Every change from now on goes to `store` as well (null: to none).
    void keepIn(FlashStore* store) { store_ = store; }

private:
    std::uint8_t* locate(std::uint32_t address);
    const std::uint8_t* locate(std::uint32_t address) const;
    // The region's bytes with, for the sealed region, the seal word and the spare bytes.
    std::vector<std::uint8_t>& bank(int index) { return index == 0 ? bank0_ : bank1_; }
    const std::vector<std::uint8_t>& bank(int index) const { return index == 0 ? bank0_ : bank1_; }
    // The bank's bytes that are the instrument's content: all but the spare bytes.
    std::size_t shown(int index) const;
    // Hands the `count` bytes from `address` to the store, as far as they are content.
    void stored(std::uint32_t address, std::size_t count);

    FlashRange region0_;
    FlashRange region1_;
    SealPlace seal_;
    std::vector<std::uint8_t> bank0_;
    std::vector<std::uint8_t> bank1_;
    FlashStore* store_ = nullptr;
};

} // namespace fwup::sim
