#pragma once

#include "driver/block_writer.h"
#include "driver/identification.h"
#include "driver/protocol_trace.h"
#include "driver/update_job.h"
#include "family/hid_family.h"
#include "image/image_descriptor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwup {

class FirmwareImage;

// The report pipe the HID bootloader protocol talks through: the instrument's HID device in the
// program, a fake in tests. Payloads are a report's data, without its report id.
class ReportChannel {
public:
    // A read time-out that never runs out.
    static constexpr std::uint32_t noTimeout = 0xFFFFFFFFu;

    virtual ~ReportChannel() = default;
    // Sends one output report whose data begins with `payload` (zeros after it); false when it
    // was not taken whole.
    virtual bool writeReport(std::span<const std::uint8_t> payload) = 0;
    // Receives one input report within timeoutMs and copies the first destination.size() bytes of
    // its data; false when no whole report came.
    virtual bool readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) = 0;
    // Drops the input that waits unread; how many bytes that was.
    virtual std::size_t discardInput() = 0;
};

// The HID driver's record of the instrument. `identified` and `deviceFound` are read by other
// threads (isTargetConnected, getLinkMode), hence atomic.
struct HidTargetState {
    std::atomic<std::int32_t> identified{0}; // 1 after a successful identification
    std::atomic<std::int32_t> deviceFound{0};
    // From the last successful identify answer.
    std::uint32_t flashStart = 0;
    std::uint32_t flashLength = 0;
    std::uint32_t blockSize = 0;
    // The instrument's report lengths less their report id byte.
    std::uint16_t outputPayload = 0;
    std::uint16_t inputPayload = 0;

    void reset() {
        identified = 0;
        deviceFound = 0;
        flashStart = flashLength = blockSize = 0;
        outputPayload = inputPayload = 0;
    }
};

// What a status report says: 0 for "OK" and a NUL, the error code (1..255) for "ERROR" and a NUL,
// -4 for anything else. An "ERROR" whose code is 0 is malformed too: it must never pass for
// success.
int hidStatusResult(std::span<const std::uint8_t> status);
// True for a report in the status form ("OK" or "ERROR" and a NUL), which no answer may take.
bool isStatusReport(std::span<const std::uint8_t> report);

// The values an instrument must report before it is updated, and why they may not be otherwise:
// every answer is read as one 64-byte block and must fill the input report exactly; a block
// holds at most 256 bytes, goes out in whole words and whole data reports; the checksum runs
// over the whole flash, which must lie inside the 32-bit address space and is at most 16 MiB.
// Each returns why the values cannot be worked with (a phrase: "its ... "), none when they can.
std::optional<std::string> reportLengthProblem(std::uint32_t inputPayload,
                                               std::uint32_t outputPayload);
std::optional<std::string> flashLayoutProblem(std::uint32_t flashStart, std::uint32_t flashLength,
                                              std::uint32_t blockSize, std::uint32_t outputPayload);

// The primitives of the HID bootloader protocol over a report channel. With a trace, every report
// is one line: a request's command and parameters, a data report's place in its block, a status
// with its code (and the failing address and datum after data), an answer with its kind; reads
// that time out are noted.
//
// Reports carry no sequence numbers: a status or answer that comes after its reader gave up would
// be taken for the answer to the next request. Before every command the input is therefore
// emptied: nothing can be due then.
class HidReports final : public HidProtocolOps {
public:
    HidReports(ReportChannel& channel, const HidTargetState& target)
        : channel_(channel), target_(target) {}
    void setTrace(ProtocolTrace* trace) { trace_ = trace; }

    int hidSendCommand(std::uint8_t command, std::span<const std::uint8_t> parameters) override;
    int hidReadAnswer(std::span<std::uint8_t> destination, int wait) override;
    int hidSendData(std::span<const std::uint8_t> data, std::span<std::uint8_t> status) override;

private:
    int readStatus(std::span<std::uint8_t> status, bool afterData);

    ReportChannel& channel_;
    const HidTargetState& target_;
    ProtocolTrace* trace_ = nullptr;
    std::uint8_t lastCommand_ = 0; // what the next answer answers, for the trace
};

// The name of a HID bootloader command, for traces and messages: "identify", "write block", ...
std::string_view hidCommandName(std::uint8_t command);

// The bootloader commands as job steps, on the instrument the driver holds open. Each returns the
// job result (0, a device code or a negative program code) and leaves value1/value2 and the
// progress in the job record; the caller stores the result. Runs on the driver's job thread
// only.
class HidBootloader {
public:
    // Told why an instrument is not updated (values it reported that cannot be worked with).
    using Unusable = std::function<void(const std::string& reason)>;

    HidBootloader(HidProtocolOps& ops, HidTargetState& target, UpdateJob& job,
                  SharedDescriptor& descriptor)
        : ops_(ops), target_(target), job_(job), descriptor_(descriptor) {}

    // The family whose hook runs (none: identification without it), the name the bootloader's
    // must begin with and where an unusable instrument is reported; set when the job thread
    // starts.
    void begin(const HidFamily* family, std::string familyName, Unusable unusable) {
        family_ = family;
        familyName_ = std::move(familyName);
        unusable_ = std::move(unusable);
    }

    // Asks who is there; true when a bootloader of our family with usable values answered and
    // its versions could be read.
    bool hidIdentifyTarget();
    int hidEraseTarget();
    int hidBlankCheck();
    int hidProgramTarget(FirmwareImage* image);
    int hidVerifyTarget(FirmwareImage* image);
    int hidFinishTarget();
    int hidStartApplication();
    // Forgets what is known of the instrument (job thread start and end).
    void forgetTarget() { mustIdentify_ = false; }
    // Who to tell when the bootloader keeps answering while its firmware's data cannot be read.
    void onUnreadableFirmware(UnreadableFirmware::Say say) { unreadable_.setSay(std::move(say)); }

private:
    // `unread`: the family's result when the bootloader answered but the family's read failed.
    bool identify(ImageDescriptor& d, std::optional<TargetFirmware>& firmware,
                  std::optional<int>& unread);
    int sendBlock(std::uint32_t base, std::span<const std::uint8_t> data);
    int readBlankAnswer(int wait);
    void clearTargetChecksum();

    HidProtocolOps& ops_;
    HidTargetState& target_;
    UpdateJob& job_;
    SharedDescriptor& descriptor_;
    const HidFamily* family_ = nullptr;
    std::string familyName_;
    Unusable unusable_;
    bool mustIdentify_ = false; // an erase went unanswered: nothing is sent but identify
    UnreadableFirmware unreadable_;
    BlockWriter writer_{BlockWriter::maxBlockSize, true};
};

} // namespace fwup
