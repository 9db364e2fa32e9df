#pragma once

#include "instrument-sim/crc16.h"
#include "instrument-sim/fault_plan.h"
#include "instrument-sim/flash_model.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwup::sim {

// RS bootloader frame bytes.
namespace rs {
inline constexpr std::uint8_t frameStart = 0x68;
inline constexpr std::uint8_t frameEnd = 0x16;
inline constexpr std::uint8_t ack = 0x90;
inline constexpr std::uint8_t responseControl = 0x80;
inline constexpr std::size_t maxBlockData = 236;
inline constexpr std::size_t maxReadCount = 249; // 6 + count must fit a frame

// Status bytes of error answers.
inline constexpr std::uint8_t statusIllegalAddress = 1;
inline constexpr std::uint8_t statusErrorOccurred = 2;
inline constexpr std::uint8_t statusInvalidCommand = 10;
inline constexpr std::uint8_t statusInvalidParameters = 11;
inline constexpr std::uint8_t statusInvalidLength = 12;
} // namespace rs

// What the bootloader says about itself in its identify answer.
struct BootloaderIdentity {
    std::string name = "SWIFTPROBEnetline 1.20";
    std::uint16_t version = 120;
    std::uint32_t serialNumber = 0x00012345;
};

// The answer to one request. Empty bytes: nothing is sent.
struct Reply {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> bytes;
    bool blockAck = false;       // the plain acknowledgement of a programmed write block
    bool hangUp = false;         // the line goes away instead of an answer
    const Fault* held = nullptr; // the --hold-at that stops the instrument here instead
};

struct SessionStats {
    std::array<std::uint32_t, 256> commands{}; // requests seen, by command code
    std::uint32_t badFrames = 0;               // frame starts thrown away
    std::uint32_t strayBytes = 0;              // bytes outside any frame
    std::uint32_t blocksProgrammed = 0;
    std::uint64_t bytesProgrammed = 0;
    std::uint32_t blocksRefused = 0;
    std::uint32_t erases = 0;
    bool sealWritten = false;
    bool started = false; // told to start its application since its flash last changed
};

// The bootloader's side of the RS protocol: takes request bytes as they come off the line and
// produces the answers, working on a flash model. Knows nothing about time except the gap that
// ends a broken frame, and nothing about ports. Stopped by --hold-at, it takes every request in
// and drops it until an identify request comes, which it serves as usual from then on.
class RsSession {
public:
    // A partial frame older than this is thrown away when the next bytes come.
    static constexpr std::chrono::microseconds frameGap{50'000};

    RsSession(FlashModel& flash, BootloaderIdentity identity, FaultPlan faults = {});

    // Bytes that arrived at `now` (any steady time base). Every complete request adds one Reply.
    void receive(std::span<const std::uint8_t> bytes, std::chrono::microseconds now = {});
    std::vector<Reply> takeReplies();

    bool hungUp() const { return hungUp_; }
    const SessionStats& stats() const { return stats_; }
    const FaultPlan& faults() const { return faults_; }
    const FlashModel& flash() const { return flash_; }

private:
    void parse();
    void dispatch(std::uint8_t command, std::span<const std::uint8_t> data);
    void execute(const Request& request, std::span<const std::uint8_t> data, Reply& reply);
    // An erase request carried out to its first `steps` steps.
    void eraseFlash(std::size_t steps);
    void identify(std::span<const std::uint8_t> data, Reply& reply);
    void writeBlock(const Request& request, std::span<const std::uint8_t> data, Reply& reply);
    void checksum(const Request& request, std::span<const std::uint8_t> data, Reply& reply);
    void readMemory(std::span<const std::uint8_t> data, Reply& reply);
    std::vector<std::uint8_t> blankAnswer() const;

    FlashModel& flash_;
    BootloaderIdentity identity_;
    FaultPlan faults_;
    SessionStats stats_;
    std::vector<std::uint8_t> pending_;
    std::chrono::microseconds lastByte_{};
    std::vector<Reply> replies_;
    std::uint32_t blocksSinceErase_ = 0;
    Crc16 runningChecksum_;
    bool hungUp_ = false;
    bool holding_ = false;
};

} // namespace fwup::sim
