#pragma once

#include "driver/byte_channel.h"
#include "driver/protocol_trace.h"
#include "driver/rs_protocol.h"
#include "family/cdc_family.h"

#include <mutex>
#include <string>
#include <string_view>

namespace fwup {

// The CDC conversation over a byte channel: the bootloader's frames (the RS framing, one
// implementation for both) and the running application's text lines. With a trace, every line
// sent and every answer read is one line too.
class CdcProtocol final : public CdcProtocolOps {
public:
    // Text lines, with their CR LF, hold at most this many characters.
    static constexpr std::size_t maxLine = 499;

    // `channel` may be null (no port): every primitive then fails.
    explicit CdcProtocol(ByteChannel* channel) : framing_(channel), channel_(channel) {}
    void setTrace(ProtocolTrace* trace) {
        framing_.setTrace(trace);
        trace_ = trace;
    }

    int sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                    unsigned timeoutMs) override {
        return framing_.sendCommand(command, data, timeoutMs);
    }
    int sendCommandEx(std::uint8_t command, std::span<const std::uint8_t> data, unsigned timeoutMs,
                      int mode) override {
        return framing_.sendCommandEx(command, data, timeoutMs, mode);
    }
    int readResponse(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                     unsigned timeoutMs) override {
        return framing_.readResponse(command, dst, length, timeoutMs);
    }
    int readResponseRest(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                         unsigned timeoutMs, int startConsumed) override {
        return framing_.readResponseRest(command, dst, length, timeoutMs, startConsumed);
    }
    int sendText(std::string_view command, std::string_view argument = {}) override;
    int readText(std::string_view command, std::string* value, unsigned timeoutMs) override;

private:
    RsFraming framing_;
    ByteChannel* channel_;
    ProtocolTrace* trace_ = nullptr;
};

// The CDC bootloader's commands and the two application-mode steps. Frames as RS; write blocks
// are pipelined one deep (a block goes out before the answer to the one before it is read), the
// long answers are awaited for 90 s, and no family hook runs before the finish command.
class CdcBootloader final : public BootloaderCommands {
public:
    CdcBootloader(CdcProtocolOps& ops, UpdateJob& job, SharedDescriptor& descriptor,
                  CdcTargetInfo& target);

    // The family whose hooks run (none: identification without them, and no way to switch a
    // running application) and the name the bootloader's must begin with.
    void begin(const CdcFamily* family, std::string familyName) {
        family_ = family;
        setFamilyName(std::move(familyName));
    }

    // Asks a running application who it is ("LMR", then the family's probe); connected becomes
    // -1 when it answered, else 0. True when it answered.
    bool checkApplication();
    // Switches a running application into its bootloader through the family; the job result.
    int startBootloader();
    // What the application answered when it last did (any thread).
    std::string applicationAnswer() const;

protected:
    std::optional<int> identifyFamily(ImageDescriptor& descriptor) override;
    int beforeFinish(FirmwareImage*) override { return 0; }
    int sendBlock(std::uint32_t base, std::span<const std::uint8_t> data) override;
    int collectAnswers() override;

private:
    CdcProtocolOps& cdc_;
    CdcTargetInfo& target_;
    const CdcFamily* family_ = nullptr;
    bool answerDue_ = false; // a write block went out whose answer is still to be read
    mutable std::mutex answerMutex_;
    std::string answer_; // guarded by answerMutex_
};

} // namespace fwup
