/*
 * Describes the two TARVO meters the HID simulator can be, builds the bytes a meter's flash and
 * report descriptors hold, and puts a starting application into flash. findMeterModel picks a
 * model by its word. installMeterApplication lays pseudo-random code from the start of region 0,
 * places meterIdentityBlock's 16 bytes at the model's identity address, then seals the flash.
 * vendorReportDescriptor sizes its two reports from the lengths it is given.
 */
#include "instrument-sim/meter_model.h"

#include <array>

namespace fwup::sim {

namespace {

// Fields follow MeterModel's order. With region 0 starting at 0x104000, the identity block lands
// 0x40 bytes into the multimeter's code and 0x100 into the mas's code, so it overwrites code bytes
// there.
constexpr std::array<MeterModel, 2> models{{
    {"multimeter",
     "TARVO Multimeter",
     0x0B01,
     {0x104000, 0x3C000},
     256,
     65,
     65,
     105,
     0x104040,
     100},
    {"mas", "TARVO mAs", 0x0C01, {0x104000, 0x1C000}, 128, 65, 129, 210, 0x104100, 0},
}};

// Bytes of code installed; region 0 must be at least this long.
constexpr std::uint32_t codeSize = 0x4000;

// Little-endian: 0x0B01 goes out as 01 0B.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Report Count with as many data bytes as the count needs.
void putReportCount(std::vector<std::uint8_t>& out, std::uint32_t count) {
    // The one-byte form reaches 255: a 65-byte report gives 95 40, while a count of 256 takes the
    // two-byte form 96 00 01.
    if (count <= 0xFF) {
        out.insert(out.end(), {0x95, static_cast<std::uint8_t>(count)});
    } else {
        out.push_back(0x96);
        putU16(out, static_cast<std::uint16_t>(count));
    }
}

} // namespace

const MeterModel* findMeterModel(std::string_view product) {
    for (const MeterModel& model : models)
        if (model.product == product) return &model;
    return nullptr;
}

std::vector<std::uint8_t> meterIdentityBlock(const MeterApplication& app,
                                             std::uint16_t bootloaderOffset) {
    std::vector<std::uint8_t> block;
    for (const std::int16_t value :
         {app.version.version, app.version.subversion, app.version.revision, app.version.build})
        putU16(block, static_cast<std::uint16_t>(value));
    // Wraps into 16 bits: with the defaults 200 and 299, the multimeter (offset 100) stores 100
    // and 199, and the mas (offset 0) stores 200 and 299.
    putU16(block, static_cast<std::uint16_t>(app.btlMin - bootloaderOffset));
    putU16(block, static_cast<std::uint16_t>(app.btlMax - bootloaderOffset));
    putU16(block, static_cast<std::uint16_t>(app.minVersion));
    putU16(block, static_cast<std::uint16_t>(app.minSubversion));
    return block;
}

std::string installMeterApplication(FlashModel& flash, const MeterModel& model,
                                    const MeterApplication& app) {
    const FlashRange range = flash.region(0);
    const auto block = meterIdentityBlock(app, model.bootloaderOffset);
    // Checked before anything is programmed, so a refusal leaves the flash untouched.
    if (!range.contains(model.identityBlockAddress, block.size()) || range.length < codeSize)
        return "the flash does not hold the application and its identity block";
    // Code: a fixed pseudo-random pattern, so that dumps of two runs compare equal.
    std::vector<std::uint8_t> code(codeSize);
    std::uint32_t state = 0x7F4A7C15;
    for (auto& b : code) {
        // A linear congruential step; the high byte is kept because the low bits of such a
        // sequence repeat quickly.
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    const std::uint32_t at = model.identityBlockAddress - range.start;
    // Grows the code only when the block would end past it, filling the gap with 0xFF.
    if (code.size() < at + block.size()) code.resize(at + block.size(), 0xFF);
    std::copy(block.begin(), block.end(), code.begin() + at);
    if (flash.program(range.start, code)) return "the flash is not erased";
    flash.writeSeal();
    return {};
}

std::vector<std::uint8_t> vendorReportDescriptor(std::uint32_t inputReportLength,
                                                 std::uint32_t outputReportLength) {
    std::vector<std::uint8_t> d{
        0x06, 0x00, 0xFF, // Usage Page (vendor-defined 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
    };
    // Counts leave out the report id byte that the lengths include, so 65 becomes 64.
    putReportCount(d, inputReportLength - 1);
    d.insert(d.end(), {0x09, 0x01, 0x81, 0x02}); // Usage (1), Input (Data, Variable, Absolute)
    putReportCount(d, outputReportLength - 1);
    d.insert(d.end(), {0x09, 0x01, 0x91, 0x02}); // Usage (1), Output (Data, Variable, Absolute)
    d.push_back(0xC0);                           // End Collection
    return d;
}

std::vector<std::uint8_t> keyboardReportDescriptor() {
    // The boot keyboard of the HID specification's appendix.
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
            0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
            0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
            0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
            0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
}

} // namespace fwup::sim
