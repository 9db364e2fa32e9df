/*
 * Implements the HID bootloader protocol in two layers. HidReports moves raw reports: each command
 * is one zero-padded request block followed by a status report, an answer is one further input
 * report, and block data goes out as whole output-payload reports followed by a status.
 * HidBootloader builds the job steps on top: identify checks the report lengths, the reported
 * flash layout, the name and the family before adopting the layout. After an unanswered erase,
 * every other step refuses until identify succeeds again. Device error codes and failure locations
 * land in the job record's value1 and value2.
 */
#include "driver/hid_protocol.h"

#include "driver/identification.h"
#include "driver/rs_protocol.h"
#include "image/checksum.h"
#include "image/firmware_image.h"
#include "platform/little_endian.h"
#include "platform/text.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace fwup {

namespace {

using Block = std::array<std::uint8_t, HidProtocolOps::blockLength>;

// The one command of its own; the others keep the RS bootloader's codes.
constexpr std::uint8_t cmdFamilyQuery = 0x80;

// The device code that erase, finish and a block's command report use for a locked target.
constexpr int lockedCode = 1;
// What a blank-check answer begins with.
constexpr std::uint8_t blankAnswerTag = 4;
// Ordinary status and answer reads wait up to one second.
constexpr std::uint32_t answerTimeoutMs = 1000;
// The longest an erase of the whole flash takes before its answer comes.
constexpr std::uint32_t eraseAnswerTimeoutMs = 90000;
constexpr std::uint32_t maxBlockSize = BlockWriter::maxBlockSize;
// 16 shifted left by 20 is 16 MiB, the largest flash accepted.
constexpr std::uint32_t maxFlashLength = 16u << 20;

// Formats as uppercase hex with 0x; 16 bytes fit the longest, "0xFFFFFFFF", plus its NUL.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// For a write block request, the parameters read as little-endian address and byte count, e.g. 00
// 10 00 08 40 00 00 00 gives " at 0x8001000, 64 bytes".
std::string requestText(std::uint8_t command, std::span<const std::uint8_t> parameters) {
    std::string text =
        std::string(hidCommandName(command)) + " (cmd " + std::to_string(command) + ")";
    if (command == cmdWriteBlock && parameters.size() >= 8)
        text += " at " + hex(le32(&parameters[0])) + ", " + std::to_string(le32(&parameters[4])) +
                " bytes";
    return text;
}

// Erase is labelled a blank-check answer because its answer has the same form and is read by
// readBlankAnswer.
std::string_view answerKind(std::uint8_t command) {
    switch (command) {
    case cmdIdentify:
        return "identify answer";
    case cmdErase:
    case cmdBlankCheck:
        return "blank-check answer";
    case cmdChecksum:
        return "checksum answer";
    case cmdFamilyQuery:
        return "family answer";
    default:
        return "answer";
    }
}

} // namespace

std::string_view hidCommandName(std::uint8_t command) {
    // The commands the HID bootloader shares with the RS bootloader keep their codes and names.
    if (command == cmdFamilyQuery) return "family query";
    // Codes up to the start-application command take their RS names; any other code is just
    // "command".
    return command <= cmdStartApplication ? commandName(command) : "command";
}

namespace {
// The prefixes include their NUL, so "OKAY" or "ERRORS" do not match a status.
constexpr std::uint8_t statusOk[] = {'O', 'K', 0};
constexpr std::uint8_t statusError[] = {'E', 'R', 'R', 'O', 'R', 0};

bool beginsWith(std::span<const std::uint8_t> report, std::span<const std::uint8_t> prefix) {
    return report.size() >= prefix.size() &&
           std::memcmp(report.data(), prefix.data(), prefix.size()) == 0;
}
} // namespace

bool isStatusReport(std::span<const std::uint8_t> report) {
    return beginsWith(report, statusOk) || beginsWith(report, statusError);
}

int hidStatusResult(std::span<const std::uint8_t> status) {
    if (beginsWith(status, statusOk)) return result::success;
    // The error code is the byte right after "ERROR" and its NUL, at index 6, and the size test
    // makes sure it exists: "ERROR\0" then 5 yields 5, while "ERROR\0" then 0 falls through to
    // noAnswer.
    if (status.size() > sizeof statusError && beginsWith(status, statusError) &&
        status[sizeof statusError] != 0)
        return status[sizeof statusError];
    return result::noAnswer;
}

std::optional<std::string> reportLengthProblem(std::uint32_t inputPayload,
                                               std::uint32_t outputPayload) {
    // Input must equal blockLength exactly because every answer is read as one block; output may
    // be longer since writeReport pads it with zeros.
    if (inputPayload != HidProtocolOps::blockLength)
        return "its input reports carry " + std::to_string(inputPayload) + " bytes, not " +
               std::to_string(HidProtocolOps::blockLength);
    if (outputPayload < HidProtocolOps::blockLength)
        return "its output reports carry " + std::to_string(outputPayload) + " bytes, fewer than " +
               std::to_string(HidProtocolOps::blockLength);
    return std::nullopt;
}

std::optional<std::string> flashLayoutProblem(std::uint32_t flashStart, std::uint32_t flashLength,
                                              std::uint32_t blockSize,
                                              std::uint32_t outputPayload) {
    // outputPayload is tested for zero before the modulo so it never divides by zero; with 64-byte
    // output reports a 96-byte block fails because 96 is not a multiple of 64.
    if (blockSize < 4 || blockSize > maxBlockSize || blockSize % 4 != 0 || outputPayload == 0 ||
        blockSize % outputPayload != 0)
        return "its write block size of " + std::to_string(blockSize) +
               " bytes is not 4 to 256 bytes, a whole number of 4-byte words and of its " +
               std::to_string(outputPayload) + "-byte output reports";
    if (flashLength == 0 || flashLength > maxFlashLength)
        return "its flash length of " + hex(flashLength) + " bytes is not 1 byte to 16 MiB";
    // Summed in 64 bits so the check itself cannot wrap; the flash may end exactly at 2^32, e.g.
    // start 0xFFFF0000 with length 0x10000 passes, one byte more fails.
    if (std::uint64_t{flashStart} + flashLength > 0x100000000ull)
        return "its flash of " + hex(flashLength) + " bytes at " + hex(flashStart) +
               " runs past the end of the address space";
    return std::nullopt;
}

// ---------------------------------------------------------------- reports

int HidReports::readStatus(std::span<std::uint8_t> status, bool afterData) {
    // A time-out yields noAnswer; lastCommand_ is set before every write, so the note names the
    // command this status belongs to.
    if (!channel_.readReport(status, answerTimeoutMs)) {
        if (trace_)
            trace_->note("time-out waiting for the status of " +
                         std::string(hidCommandName(lastCommand_)));
        return result::noAnswer;
    }
    const int r = hidStatusResult(status);
    if (trace_) {
        std::string what = r == 0  ? "status OK"
                           : r > 0 ? "status ERROR " + std::to_string(r)
                                   : "status malformed";
        if (r > 0 && afterData)
            what += " at " + hex(le32(&status[7])) + ", datum " + hex(status[11]);
        trace_->transfer(ProtocolTrace::Direction::rx, status, what);
    }
    return r;
}

int HidReports::hidSendCommand(std::uint8_t command, std::span<const std::uint8_t> parameters) {
    // The command byte and the parameters share one block, so at most blockLength - 1 parameter
    // bytes fit.
    if (parameters.size() >= blockLength) return result::writeFailure;
    if (const std::size_t late = channel_.discardInput(); late != 0 && trace_)
        trace_->note("dropped " + std::to_string(late) + " bytes that came late");
    // Zero-initialised so the bytes after the parameters go out as zeros.
    Block request{};
    request[0] = command;
    std::copy(parameters.begin(), parameters.end(), request.begin() + 1);
    // Recorded before the write so time-out and answer traces name this command even when the
    // write fails.
    lastCommand_ = command;
    const bool written = channel_.writeReport(request);
    if (trace_)
        trace_->transfer(ProtocolTrace::Direction::tx, request,
                         requestText(command, parameters) + (written ? "" : ", not written"));
    if (!written) return result::writeFailure;
    // The status is read into a local block; callers get only its result code.
    Block status{};
    return readStatus(status, false);
}

int HidReports::hidReadAnswer(std::span<std::uint8_t> destination, int wait) {
    // A nonzero wait means the one-second wait; zero means the 90-second erase wait.
    const std::uint32_t timeoutMs = wait != 0 ? answerTimeoutMs : eraseAnswerTimeoutMs;
    if (!channel_.readReport(destination, timeoutMs)) {
        if (trace_)
            trace_->note("time-out waiting for the answer to " +
                         std::string(hidCommandName(lastCommand_)));
        return result::noAnswer;
    }
    // A status report where the answer belongs (one sent twice, or late) answers nothing: its
    // bytes read as an answer would give versions and addresses nobody sent.
    const bool status = isStatusReport(destination);
    if (trace_)
        trace_->transfer(ProtocolTrace::Direction::rx, destination,
                         status ? "status where the " + std::string(answerKind(lastCommand_)) +
                                      " belongs"
                                : std::string(answerKind(lastCommand_)));
    return status ? result::noAnswer : result::success;
}

int HidReports::hidSendData(std::span<const std::uint8_t> data, std::span<std::uint8_t> status) {
    const std::size_t payload = target_.outputPayload;
    // Only whole data reports go out: a short one would leave the device waiting for the rest.
    if (payload == 0 || data.empty() || data.size() % payload != 0 || status.size() < blockLength)
        return result::writeFailure;
    // E.g. a 256-byte block with a 64-byte payload goes out as 4 reports; a 100-byte block was
    // already refused since 100 is not a multiple of 64.
    const std::size_t reports = data.size() / payload;
    for (std::size_t i = 0; i < reports; ++i) {
        const auto piece = data.subspan(i * payload, payload);
        const bool written = channel_.writeReport(piece);
        if (trace_)
            trace_->transfer(ProtocolTrace::Direction::tx, piece,
                             "data report " + std::to_string(i + 1) + " of " +
                                 std::to_string(reports) + (written ? "" : ", not written"));
        if (!written) return result::writeFailure;
    }
    // Status must hold a full block because readStatus reads exactly blockLength bytes and
    // sendBlock reads the failure location from it.
    return readStatus(status.first(blockLength), true);
}

// ---------------------------------------------------------------- commands

void HidBootloader::clearTargetChecksum() {
    // Cleared at the start of erase, program and verify so a checksum from before the flash
    // changed is not shown as current.
    descriptor_.update([](ImageDescriptor& d) { d.targetChecksum = 0; });
}

bool HidBootloader::identify(ImageDescriptor& d, std::optional<TargetFirmware>& firmware,
                             std::optional<int>& unread) {
    // Every answer is read as one block that must fill the input report: with other report
    // lengths nothing the instrument says could be read safely, so nothing is sent.
    if (const auto problem = reportLengthProblem(target_.inputPayload, target_.outputPayload)) {
        if (unusable_) unusable_(*problem);
        return false;
    }
    Block info{};
    // Identify carries no parameters and its answer is read with the ordinary wait.
    if (ops_.hidSendCommand(cmdIdentify, {}) != 0 || ops_.hidReadAnswer(info, 1) != 0) return false;

    // Bootloader version, 2 unused bytes, flash start, flash length, block size, name.
    const std::uint32_t flashStart = le32(&info[4]);
    const std::uint32_t flashLength = le32(&info[8]);
    const std::uint32_t blockSize = le32(&info[12]);
    if (const auto problem =
            flashLayoutProblem(flashStart, flashLength, blockSize, target_.outputPayload)) {
        if (unusable_) unusable_(*problem);
        return false;
    }
    constexpr std::size_t nameAt = 16;
    // One byte fewer than the field is copied so the name always ends in NUL, even when the device
    // filled every byte.
    constexpr std::size_t nameLength = sizeof d.targetName - 1;
    std::memset(d.targetName, 0, sizeof d.targetName);
    std::memcpy(d.targetName, &info[nameAt], nameLength);
    d.bootloaderVersion = le16(&info[0]);
    // A case-insensitive prefix test; a name outside the family is refused without a report to
    // unusable_.
    if (!startsWithIgnoreCase(std::string_view(d.targetName), familyName_)) return false;

    std::optional<int> familyResult;
    if (family_) familyResult = family_->identifyTarget(ops_, d);
    // When familyVerdict finds no firmware to stand on, the family's result goes back as unread so
    // the caller can report an unreadable firmware.
    firmware = familyVerdict(familyResult, d);
    if (!firmware) {
        unread = familyResult;
        return false;
    }

    // Only an identification that stands decides how the flash is written and checked.
    target_.flashStart = flashStart;
    target_.flashLength = flashLength;
    target_.blockSize = blockSize;
    // Programming then uses the block size this device reported.
    writer_.setBlockSize(blockSize);
    return true;
}

bool HidBootloader::hidIdentifyTarget() {
    // Works on a copy of the shared descriptor and publishes it with one setIdentification call at
    // the end.
    ImageDescriptor d = descriptor_.get();
    std::optional<TargetFirmware> firmware;
    std::optional<int> unread; // the family's failed read of a bootloader that answered
    const bool ok = identify(d, firmware, unread);
    // A failed family read reports the name and result; any other outcome, success or not, tells
    // unreadable_ the matter is settled.
    if (unread)
        unreadable_.failed(d.targetName, *unread);
    else
        unreadable_.settled();
    // Only a successful identify lifts the block set by an unanswered erase.
    if (ok) mustIdentify_ = false;
    if (!ok) clearTarget(d);
    descriptor_.setIdentification(d, ok, firmware.value_or(TargetFirmware::present));
    target_.identified = ok ? 1 : 0;
    return ok;
}

int HidBootloader::readBlankAnswer(int wait) {
    Block answer{};
    // A failed read, or an answer not beginning with the blank tag, counts as no answer; byte 1
    // zero means blank.
    if (ops_.hidReadAnswer(answer, wait) != 0 || answer[0] != blankAnswerTag)
        return result::noAnswer;
    if (answer[1] == 0) return result::success;
    // The first location that is not blank: its address and what it holds.
    job_.value1.store(le32(&answer[2]), std::memory_order_relaxed);
    job_.value2.store(le32(&answer[6]), std::memory_order_relaxed);
    return result::notBlank;
}

int HidBootloader::hidEraseTarget() {
    if (mustIdentify_) return result::noAnswer;
    clearTargetChecksum();
    const int r = ops_.hidSendCommand(cmdErase, {});
    // Device code 1 after the erase request means locked; other nonzero codes pass through
    // unchanged.
    if (r == lockedCode) return result::locked;
    if (r != 0) return r;
    // Progress is published as zero before the long wait.
    job_.publishDone(0);
    const int erased = readBlankAnswer(0); // the long wait of an erase
    // An erase whose answer did not come may still be under way, or the instrument may be
    // lost: nothing more goes to it (not even the start of its application) until it answers
    // an identify again.
    if (erased == result::noAnswer) mustIdentify_ = true;
    return erased;
}

int HidBootloader::hidBlankCheck() {
    if (mustIdentify_) return result::noAnswer;
    if (const int r = ops_.hidSendCommand(cmdBlankCheck, {}); r != 0) return r;
    return readBlankAnswer(1);
}

int HidBootloader::sendBlock(std::uint32_t base, std::span<const std::uint8_t> data) {
    // Little-endian address then byte count, e.g. base 0x08000000 with 256 bytes gives 00 00 00 08
    // 00 01 00 00.
    std::array<std::uint8_t, 8> parameters{};
    putLe32(&parameters[0], base);
    putLe32(&parameters[4], static_cast<std::uint32_t>(data.size()));
    const int r = ops_.hidSendCommand(cmdWriteBlock, parameters);
    if (r == lockedCode) return result::locked;
    if (r != 0) return r;
    Block status{};
    // The data follows the request's own status; a positive result is a device error code, so the
    // failure location is taken from its status bytes 7 and 11.
    const int sent = ops_.hidSendData(data, status);
    if (sent > 0) {
        // The device's report of where programming failed and with what.
        job_.value1.store(le32(&status[7]), std::memory_order_relaxed);
        job_.value2.store(status[11], std::memory_order_relaxed);
    }
    return sent;
}

int HidBootloader::hidProgramTarget(FirmwareImage* image) {
    if (mustIdentify_) return result::noAnswer;
    clearTargetChecksum();
    // programImage is handed writer_ and sendBlock as the per-block writer.
    return programImage(image, job_, writer_,
                        [this](std::uint32_t base, std::span<const std::uint8_t> data) {
                            return sendBlock(base, data);
                        });
}

int HidBootloader::hidVerifyTarget(FirmwareImage* image) {
    if (mustIdentify_) return result::noAnswer;
    clearTargetChecksum();
    if (const int r = ops_.hidSendCommand(cmdChecksum, {}); r != 0) return r;
    // Computed while the device computes its own.
    const std::uint32_t fileChecksum =
        image ? imageCrc32(*image, {target_.flashStart, target_.flashLength}) : 0;
    descriptor_.update([&](ImageDescriptor& d) { d.fileChecksum = fileChecksum; });
    Block answer{};
    if (ops_.hidReadAnswer(answer, 1) != 0) return result::noAnswer;
    // The device's checksum is the first four answer bytes, little-endian, and is stored in value2
    // and the descriptor even when it mismatches.
    const std::uint32_t deviceChecksum = le32(&answer[0]);
    job_.value2.store(deviceChecksum, std::memory_order_relaxed);
    descriptor_.update([&](ImageDescriptor& d) { d.targetChecksum = deviceChecksum; });
    if (!image) return result::noImage;
    return deviceChecksum == fileChecksum ? result::success : result::checksumMismatch;
}

int HidBootloader::hidFinishTarget() {
    if (mustIdentify_) return result::noAnswer;
    const int r = ops_.hidSendCommand(cmdFinish, {});
    // Success marks progress complete at the job's total count.
    if (r == 0) job_.publishDone(job_.totalCount.load(std::memory_order_relaxed));
    // Only the locked code is mapped; other codes return as they came.
    return r == lockedCode ? result::locked : r;
}

int HidBootloader::hidStartApplication() {
    if (mustIdentify_) return result::noAnswer;
    // Its status result is returned as is, with no mapping of the locked code.
    return ops_.hidSendCommand(cmdStartApplication, {});
}

} // namespace fwup
