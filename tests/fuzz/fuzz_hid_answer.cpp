// The updater's side of the HID bootloader conversation fed with arbitrary input reports, some of
// them missing: status reports, the identify and family answers, a whole programming job with
// its data error reports, the checksum answer, finish and start. Nothing may read past what it
// was given, no answer may pass for a success that did not happen, and no report may go out
// that the device could not take.
#include "driver/hid_protocol.h"
#include "family/meter_family.h"
#include "image/checksum.h"
#include "image/firmware_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <strings.h>
#include <vector>

namespace {

// Every report read takes the next 64 bytes of the input. The input's first byte picks which
// reads (by their number, modulo 8) find no report at all, as a device that stays silent; its
// second byte the output report's length (65 or 129 bytes).
class InputMeter final : public fwup::ReportChannel {
public:
    InputMeter(const std::uint8_t* data, std::size_t size) {
        if (size >= 2) {
            silentMask_ = data[0];
            outputPayload_ = (data[1] & 1) != 0 ? 128 : 64;
            data_ = data + 2;
            left_ = size - 2;
        }
    }
    std::size_t outputPayload() const { return outputPayload_; }
    bool writeReport(std::span<const std::uint8_t> payload) override {
        if (payload.empty() || payload.size() > outputPayload_) std::abort();
        written.emplace_back(payload.begin(), payload.end());
        return true;
    }
    std::size_t discardInput() override { return 0; }
    bool readReport(std::span<std::uint8_t> destination, std::uint32_t) override {
        if (destination.size() > 64) std::abort();
        if (((silentMask_ >> (reads_++ % 8)) & 1) != 0 || left_ < 64) return false;
        std::memcpy(destination.data(), data_, destination.size());
        data_ += 64;
        left_ -= 64;
        return true;
    }

    std::vector<std::vector<std::uint8_t>> written;

private:
    std::size_t outputPayload_ = 64;
    const std::uint8_t* data_ = nullptr;
    std::size_t left_ = 0;
    std::uint8_t silentMask_ = 0;
    unsigned reads_ = 0;
};

// The package bytes the blocks sent since `from` carried, by address: the command report with
// base and size, then its data reports.
std::map<std::uint32_t, std::uint8_t> blockBytes(const InputMeter& meter, std::size_t from,
                                                 std::size_t payload, std::uint32_t blockSize) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (std::size_t i = from; i < meter.written.size(); ++i) {
        const std::vector<std::uint8_t>& r = meter.written[i];
        if (r.size() != 64 || r[0] != 2) continue;
        const std::uint32_t base = r[1] | (r[2] << 8) | (r[3] << 16) | (std::uint32_t{r[4]} << 24);
        const std::uint32_t size = r[5] | (r[6] << 8) | (r[7] << 16) | (std::uint32_t{r[8]} << 24);
        if (size != blockSize) std::abort(); // only whole blocks
        for (std::uint32_t k = 0; k < size / payload && i + 1 < meter.written.size(); ++k) {
            const std::vector<std::uint8_t>& d = meter.written[++i];
            if (d.size() != payload) std::abort(); // no short data report
            for (std::size_t j = 0; j < payload; ++j)
                bytes[base + static_cast<std::uint32_t>(k * payload + j)] = d[j];
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputMeter meter(data, size);
    const std::size_t payload = meter.outputPayload();
    fwup::HidTargetState target;
    target.inputPayload = 64;
    target.outputPayload = static_cast<std::uint16_t>(payload);
    fwup::UpdateJob job;
    fwup::SharedDescriptor descriptor;
    fwup::HidReports reports(meter, target);
    fwup::HidBootloader boot(reports, target, job, descriptor);
    boot.begin(&fwup::multimeterFamily(), "TARVO Multimeter", [](const std::string&) {});

    const bool identified = boot.hidIdentifyTarget();
    const fwup::SharedDescriptor::Identification id = descriptor.identification();
    if (std::memchr(id.descriptor.targetName, 0, sizeof id.descriptor.targetName) == nullptr)
        std::abort();
    if (identified != id.identified || identified != (target.identified.load() == 1)) std::abort();
    if (identified && (fwup::flashLayoutProblem(target.flashStart, target.flashLength,
                                                target.blockSize, target.outputPayload) ||
                       strncasecmp(id.descriptor.targetName, "TARVO Multimeter", 16) != 0))
        std::abort();
    if (!identified) return 0;

    boot.hidEraseTarget();
    boot.hidBlankCheck();

    // A small package: two runs, a gap between them.
    auto image = fwup::FirmwareImage::create();
    std::vector<std::uint8_t> code(600);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 7);
    constexpr std::uint32_t start = 0x104000;
    {
        auto lock = image->lock();
        image->addBlock(start, code.data(), 500);
        image->addBlock(start + 0x302, code.data() + 500, 100);
    }
    const std::size_t before = meter.written.size();
    if (boot.hidProgramTarget(image.get()) == 0) {
        // Success means every byte of the package went out in a block the device took.
        const auto sent = blockBytes(meter, before, payload, target.blockSize);
        for (std::uint32_t a = 0; a < 500; ++a)
            if (sent.count(start + a) == 0 || sent.at(start + a) != code[a]) std::abort();
        for (std::uint32_t a = 0; a < 100; ++a)
            if (sent.count(start + 0x302 + a) == 0 || sent.at(start + 0x302 + a) != code[500 + a])
                std::abort();
    }
    if (boot.hidVerifyTarget(image.get()) == 0) {
        const fwup::ImageDescriptor d = descriptor.get();
        if (d.targetChecksum != d.fileChecksum || job.value2.load() != d.fileChecksum ||
            d.fileChecksum != fwup::imageCrc32(*image, {target.flashStart, target.flashLength}))
            std::abort();
    }
    boot.hidFinishTarget();
    boot.hidStartApplication();
    boot.hidVerifyTarget(nullptr);
    return 0;
}
