#pragma once

#include "driver/block_writer.h"
#include "driver/byte_channel.h"
#include "driver/protocol_trace.h"
#include "driver/update_job.h"
#include "family/rs_family.h"
#include "image/image_descriptor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class FirmwareImage;

// Frames of the RS bootloader protocol over a byte channel. With a trace, every frame sent and
// every answer (acknowledgement, response frame, or what came before a time-out) is one line.
class RsFraming final : public ProtocolOps {
public:
    static constexpr std::uint8_t start = 0x68;
    static constexpr std::uint8_t end = 0x16;
    static constexpr std::uint8_t ack = 0x90;

    // `channel` may be null (no port): every primitive then answers -4.
    explicit RsFraming(ByteChannel* channel) : channel_(channel) {}
    void setChannel(ByteChannel* channel) { channel_ = channel; }
    void setTrace(ProtocolTrace* trace) { trace_ = trace; }

    int sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                    unsigned timeoutMs) override;
    int readResponse(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                     unsigned timeoutMs) override;
    int readResponseRest(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                         unsigned timeoutMs, int startConsumed) override;

private:
    // Reads into `bytes`, keeping what arrived for the answer's trace line; true when all did.
    bool receive(std::span<std::uint8_t> bytes, unsigned timeoutMs);
    // Ends the answer being read: its trace line says `what`.
    void answered(std::string_view what);
    std::string answerText(std::uint8_t command, std::string_view verdict) const;

    ByteChannel* channel_;
    ProtocolTrace* trace_ = nullptr;
    std::vector<std::uint8_t> answer_; // the bytes of the answer being read
};

// The name of an RS (and CDC) bootloader command, for traces: "identify", "write block", ...
std::string_view commandName(std::uint8_t command);

// The bootloader commands as job steps. Each returns the job result (0, a device status or a
// negative program code) and leaves value1/value2 and the progress in the job record; the
// caller stores the result. Runs on the driver's job thread only.
class RsBootloader {
public:
    static constexpr std::uint32_t blockData = 236; // data bytes per write block

    RsBootloader(ProtocolOps& ops, UpdateJob& job, SharedDescriptor& descriptor, TargetInfo& target)
        : ops_(ops), job_(job), descriptor_(descriptor), target_(target) {}

    // The family whose hooks run (none: identification without them) and the name the
    // bootloader's must begin with; set when the job thread starts.
    void begin(const RsFamily* family, std::string familyName) {
        family_ = family;
        familyName_ = std::move(familyName);
    }

    // Asks who is there; true when a bootloader of our family answered and its versions could
    // be read (or it cleanly has none).
    bool identifyBootloader();
    int eraseTarget();
    int blankCheck();
    int programTarget(FirmwareImage* image);
    int verifyTarget(FirmwareImage* image);
    int finishTarget(FirmwareImage* image);
    int startApplication();
    // Forgets an open write block (job thread start and end).
    void resetBlock() { writer_.reset(); }

private:
    int sendBlock(std::uint32_t base, std::span<const std::uint8_t> data);
    int evaluateBlankAnswer(std::span<const std::uint8_t> data, std::size_t length);
    void clearTargetChecksum();

    ProtocolOps& ops_;
    UpdateJob& job_;
    SharedDescriptor& descriptor_;
    TargetInfo& target_;
    const RsFamily* family_ = nullptr;
    std::string familyName_;
    BlockWriter writer_{blockData, false};
};

} // namespace fwup
