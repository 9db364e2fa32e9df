#pragma once

// The least a host can do to program the instrument, for the paced benchmarks to hold the updater
// against: one thread that writes the requests to the device node and reads the answers, with no
// job loop, no opening and closing around steps, no presence tests and no trace. What the
// requests carry is made before the first goes out. Each host erases the flash first and ends with
// the last block's answer: no verify, no finish, no start command (a Dosemeter told to start leaves
// its bootloader). The simulator times the program phase (first block in, last answer out); the
// host times its own (first block sent, last answer read) for its CPU share.
#include "host_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwup::bench {

// One write block: its base address and its data, as the bootloader takes it.
struct WriteBlock {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> data;
};

// The blocks of this program's firmware package, collected as the updater collects them
// (BlockWriter): at most `blockSize` bytes, whole words up to the last byte, or with
// `wholeBlocks` always all `blockSize` bytes. None (after saying why) without a package.
std::optional<std::vector<WriteBlock>> packageBlocks(std::uint32_t blockSize, bool wholeBlocks);

// The RS and CDC bootloaders' frames over the serial line at `path` (a pty, or a USB serial node
// of the testbed). With `ahead` 0 each block waits for the answer to the one before (RS); with
// 1 the host keeps one block ahead, reading the answer to block n after sending block n + 1
// (CDC), as the updater does. The program phase when the flash was erased and every block
// acknowledged; none (after saying why on standard error) otherwise.
std::optional<ProgramPhase> programOverSerial(const std::string& path,
                                              const std::vector<WriteBlock>& blocks, int ahead);

// The HID bootloader's reports over the hidraw node at `path`, whose output reports carry
// `outputPayload` bytes behind their id: per block its command, the status, its data reports
// and the status. The program phase when the flash was erased and every block taken; none (after
// saying why on standard error) otherwise.
std::optional<ProgramPhase> programOverHid(const std::string& path, std::uint32_t outputPayload,
                                           const std::vector<WriteBlock>& blocks);

// The testbed's instrument node that the updater would find: the first USB serial port, or the
// first HID device of the vendor-defined page, of USB vendor 0x1F03; empty when none is there.
// For HID also the output report's payload (its length less the report id).
std::string instrumentSerialNode();
std::string instrumentHidNode(std::uint32_t& outputPayload);

} // namespace fwup::bench
