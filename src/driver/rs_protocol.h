#pragma once

#include "driver/block_writer.h"
#include "driver/byte_channel.h"
#include "driver/identification.h"
#include "driver/protocol_trace.h"
#include "driver/update_job.h"
#include "family/rs_family.h"
#include "image/image_descriptor.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class FirmwareImage;

// Frames of the RS bootloader protocol over a byte channel; the CDC bootloader speaks the same
// frames. With a trace, every frame sent and every answer (acknowledgement, response frame, or
// what came before a time-out) is one line.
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
                    unsigned timeoutMs) override {
        return sendCommandEx(command, data, timeoutMs, 0);
    }
    // sendCommand with the sending and the reading of the answer apart: `mode` > 0 writes the
    // request and returns 0 at once; 0 writes it and reads the first answer byte; < 0 writes
    // nothing and reads the first byte of an answer still due to an earlier request.
    int sendCommandEx(std::uint8_t command, std::span<const std::uint8_t> data, unsigned timeoutMs,
                      int mode);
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

// The bootloaders' command codes on the wire; the HID bootloader keeps the codes of the commands
// it shares with the RS and CDC ones.
enum : std::uint8_t {
    cmdIdentify = 0,
    cmdErase = 1,
    cmdWriteBlock = 2,
    cmdFinish = 3,
    cmdBlankCheck = 4,
    cmdChecksum = 5,
    cmdStartApplication = 7,
    cmdReadMemory = 8,
};

// The name of an RS (and CDC) bootloader command, for traces: "identify", "write block", ...
std::string_view commandName(std::uint8_t command);

// The bootloader commands as job steps, written once for the RS and CDC bootloaders, which take
// the same frames; each transport supplies what differs (the family's hooks, how write blocks go
// out, how long the long answers take). Each step returns the job result (0, a device status or
// a negative program code) and leaves value1/value2 and the progress in the job record; the
// caller stores the result. Runs on the driver's job thread only.
class BootloaderCommands {
public:
    static constexpr std::uint32_t blockData = 236; // data bytes per write block

    // How long the answers that follow an acknowledgement are awaited.
    struct AnswerWaits {
        unsigned eraseMs;
        unsigned blankCheckMs;
        unsigned checksumMs;
    };

    // Where the driver keeps what identification learns: whether the bootloader answered (1 or
    // 0) and the device's flash regions.
    struct TargetRecord {
        std::atomic<std::int32_t>& identified;
        std::span<std::uint32_t, TargetInfo::maxRegions> regionStart;
        std::span<std::uint32_t, TargetInfo::maxRegions> regionLength;
    };

    BootloaderCommands(const BootloaderCommands&) = delete;
    BootloaderCommands& operator=(const BootloaderCommands&) = delete;

    // Asks who is there; true when a bootloader of our family answered and its versions could
    // be read (or it cleanly has none).
    bool identifyBootloader();
    int eraseTarget();
    int blankCheck();
    int programTarget(FirmwareImage* image);
    int verifyTarget(FirmwareImage* image);
    int finishTarget(FirmwareImage* image);
    int startApplication();
    // Who to tell when the bootloader keeps answering while its firmware's data cannot be read.
    void onUnreadableFirmware(UnreadableFirmware::Say say) { unreadable_.setSay(std::move(say)); }

protected:
    BootloaderCommands(ProtocolOps& ops, UpdateJob& job, SharedDescriptor& descriptor,
                       TargetRecord target, AnswerWaits waits)
        : ops_(ops), job_(job), descriptor_(descriptor), record_(target), waits_(waits) {}
    ~BootloaderCommands() = default;

    // The name the bootloader's must begin with (string 406); set when the job thread starts.
    void setFamilyName(std::string name) { familyName_ = std::move(name); }

    // The family's reading of the target's versions once the bootloader has answered: its
    // result, none when no family is selected.
    virtual std::optional<int> identifyFamily(ImageDescriptor& descriptor) = 0;
    // What runs before the finish command: 0, or the result that ends the job.
    virtual int beforeFinish(FirmwareImage* image) = 0;
    // Sends one write block (base address, then the data); 0 when it went out, else the result
    // that ends the programming.
    virtual int sendBlock(std::uint32_t base, std::span<const std::uint8_t> data) = 0;
    // After the last block: reads the answers still due; 0, or the first failure among them.
    virtual int collectAnswers() = 0;

    // The write block request's data: the base address, then the block's bytes.
    static std::vector<std::uint8_t> blockRequest(std::uint32_t base,
                                                  std::span<const std::uint8_t> data);
    // The device's error report to a write block, whose leading 0x68 has been read: value1 and
    // value2 from it, and its status. A report cut short, or one that reports no error, is no
    // valid answer (-4).
    int readBlockError();

    ProtocolOps& ops_;
    UpdateJob& job_;
    SharedDescriptor& descriptor_;

private:
    int evaluateBlankAnswer(std::span<const std::uint8_t> data, std::size_t length);
    void clearTargetChecksum();

    TargetRecord record_;
    AnswerWaits waits_;
    std::string familyName_;
    UnreadableFirmware unreadable_;
    BlockWriter writer_{blockData, false};
};

// The RS bootloader: every write block is answered before the next goes out, and the family's
// finishing hook runs before the finish command.
class RsBootloader final : public BootloaderCommands {
public:
    RsBootloader(ProtocolOps& ops, UpdateJob& job, SharedDescriptor& descriptor,
                 TargetInfo& target);

    // The family whose hooks run (none: identification without them) and the name the
    // bootloader's must begin with; set when the job thread starts.
    void begin(const RsFamily* family, std::string familyName) {
        family_ = family;
        setFamilyName(std::move(familyName));
    }

protected:
    std::optional<int> identifyFamily(ImageDescriptor& descriptor) override;
    int beforeFinish(FirmwareImage* image) override;
    int sendBlock(std::uint32_t base, std::span<const std::uint8_t> data) override;
    int collectAnswers() override { return 0; } // every block has been answered

private:
    TargetInfo& target_;
    const RsFamily* family_ = nullptr;
};

} // namespace fwup
