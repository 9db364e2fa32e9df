// The updater's side of the CDC conversation fed with arbitrary device answers, some of them cut
// short on the line: text answers (echo, value, error line), the check of a running application
// and the service sequence, the Dosemeter's identification, and a whole pipelined programming
// job. Nothing may read past what it was given, and no answer may pass for a success that did
// not happen.
#include "driver/cdc_protocol.h"
#include "family/dosemeter_family.h"
#include "image/firmware_image.h"
#include "input_channel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fwup::fuzz::InputChannel channel(data, size);
    fwup::CdcProtocol protocol(&channel);
    fwup::UpdateJob job;
    fwup::SharedDescriptor descriptor;
    fwup::CdcTargetInfo target;
    const fwup::DosemeterFamily family;
    fwup::CdcBootloader boot(protocol, job, descriptor, target);
    boot.begin(&family, "TARVO Dosemeter");

    // A text answer is the echo (with at most 499 characters of value), a device error 1..99, or
    // no answer with no value.
    std::string value;
    const int text = protocol.readText("LMR", &value, 1000);
    if (text > 99 || (text != 0 && !value.empty()) || value.size() > 499) std::abort();
    if (value.find('\r') != std::string::npos) std::abort();

    const bool answered = boot.checkApplication();
    if (target.connected.load() != (answered ? -1 : 0)) std::abort();
    const int service = boot.startBootloader();
    if (service != 0 && service != fwup::result::locked && service != -1 &&
        service != fwup::result::noAnswer && service != fwup::result::writeFailure)
        std::abort();

    target.regionStart[1] = 0xE4201000;
    target.regionLength[1] = 0x100;
    const bool identified = boot.identifyBootloader();
    const fwup::SharedDescriptor::Identification id = descriptor.identification();
    if (std::memchr(id.descriptor.targetName, 0, sizeof id.descriptor.targetName) == nullptr)
        std::abort();
    if (identified != (target.connected.load() == 1) || identified != id.identified) std::abort();

    // A small package: a run in region 0 and the identity block.
    auto image = fwup::FirmwareImage::create();
    std::vector<std::uint8_t> code(300);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 7);
    {
        auto lock = image->lock();
        image->addBlock(0x00020000, code.data(), 250);
        image->addBlock(0xE4201000, code.data() + 250, 50);
    }
    const std::size_t before = channel.written.size();
    if (boot.programTarget(image.get()) == 0) {
        // Success means every byte of the package went out in a block that was acknowledged.
        const auto sent = fwup::fuzz::blockBytes(channel, before);
        for (std::uint32_t a = 0; a < 250; ++a)
            if (sent.count(0x00020000 + a) == 0 || sent.at(0x00020000 + a) != code[a]) std::abort();
        for (std::uint32_t a = 0; a < 50; ++a)
            if (sent.count(0xE4201000 + a) == 0 || sent.at(0xE4201000 + a) != code[250 + a])
                std::abort();
    }
    boot.finishTarget(image.get());
    boot.startApplication();
    return 0;
}
