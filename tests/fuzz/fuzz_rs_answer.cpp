// The updater's side of the RS bootloader conversation fed with arbitrary device answers, some of
// them cut short on the line: frame reading, the identify answer, the SWIFTPROBE identity block,
// and a whole programming job with its write-error reports, the seal write, verify and the
// start. Nothing may read past what it was given, and no answer may pass for a success that did
// not happen.
#include "driver/rs_protocol.h"
#include "family/swiftprobe_family.h"
#include "image/checksum.h"
#include "image/firmware_image.h"
#include "input_channel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fwup::fuzz::InputChannel channel(data, size);
    fwup::RsFraming framing(&channel);
    fwup::UpdateJob job;
    fwup::SharedDescriptor descriptor;
    fwup::TargetInfo target;
    const fwup::SwiftprobeFamily family;
    fwup::RsBootloader boot(framing, job, descriptor, target);
    boot.begin(&family, "SWIFTPROBE");

    const bool identified = boot.identifyBootloader();
    const fwup::SharedDescriptor::Identification id = descriptor.identification();
    if (std::memchr(id.descriptor.targetName, 0, sizeof id.descriptor.targetName) == nullptr)
        std::abort();
    if (identified != (target.identified.load() == 1) || identified != id.identified) std::abort();

    boot.eraseTarget();
    boot.blankCheck();

    // A small package: two runs, a gap between them.
    auto image = fwup::FirmwareImage::create();
    std::vector<std::uint8_t> code(300);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 7);
    {
        auto lock = image->lock();
        image->addBlock(0x104000, code.data(), 250);
        image->addBlock(0x104102, code.data() + 250, 50);
    }
    target.regionStart[0] = 0x104000;
    target.regionLength[0] = 0x200;
    target.regionLength[1] = 0;

    const std::size_t before = channel.written.size();
    if (boot.programTarget(image.get()) == 0) {
        // Success means every byte of the package went out in an acknowledged block.
        const auto sent = fwup::fuzz::blockBytes(channel, before);
        for (std::uint32_t a = 0; a < 250; ++a)
            if (sent.count(0x104000 + a) == 0 || sent.at(0x104000 + a) != code[a]) std::abort();
        for (std::uint32_t a = 0; a < 50; ++a)
            if (sent.count(0x104102 + a) == 0 || sent.at(0x104102 + a) != code[250 + a])
                std::abort();
    }
    if (boot.verifyTarget(image.get()) == 0) {
        const fwup::ImageDescriptor d = descriptor.get();
        if (d.targetChecksum != d.fileChecksum || job.value2.load() != d.fileChecksum) std::abort();
    }
    boot.finishTarget(image.get());
    boot.startApplication();
    boot.verifyTarget(nullptr);
    boot.finishTarget(nullptr);
    return 0;
}
