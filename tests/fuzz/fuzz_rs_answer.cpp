// The updater's side of the RS bootloader conversation fed with arbitrary device answers: frame
// reading, the identify answer, the SWIFTPROBE identity block and the command answers must never
// read past what they were given.
#include "driver/rs_protocol.h"
#include "family/swiftprobe_family.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Answers every read from the fuzz input, in order, whatever was written.
class InputChannel final : public fwup::ByteChannel {
public:
    InputChannel(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    bool write(std::span<const std::uint8_t>) override { return true; }
    bool read(std::span<std::uint8_t> bytes, unsigned) override {
        if (bytes.size() > left_) {
            left_ = 0;
            return false;
        }
        std::memcpy(bytes.data(), data_, bytes.size());
        data_ += bytes.size();
        left_ -= bytes.size();
        return true;
    }
    void purge() override {}

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputChannel channel(data, size);
    fwup::RsFraming framing(&channel);
    fwup::UpdateJob job;
    fwup::SharedDescriptor descriptor;
    fwup::TargetInfo target;
    const fwup::SwiftprobeFamily family;
    fwup::RsBootloader boot(framing, job, descriptor, target, &family, "SWIFTPROBE");

    const bool identified = boot.identifyBootloader();
    const fwup::ImageDescriptor d = descriptor.get();
    if (std::memchr(d.targetName, 0, sizeof d.targetName) == nullptr) std::abort();
    if (identified != (target.identified.load() == 1)) std::abort();

    boot.eraseTarget();
    boot.blankCheck();
    boot.verifyTarget(nullptr);
    boot.finishTarget(nullptr);
    return 0;
}
