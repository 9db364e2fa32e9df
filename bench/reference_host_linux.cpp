/*
 * Implements the reference host: every request is built before timing starts, then plain file
 * descriptors carry it with no job loop. FrameCapture borrows the updater's RsFraming to build
 * serial frames without a device. SerialLine and ReportNode wrap the opened node and turn reads
 * into bounded waits for one answer. packageBlocks collects the blocks through the same
 * BlockWriter and programImage path the updater uses. Each program function erases first, then
 * brackets only the write blocks with TimeMarks.
 */
#include "driver/block_writer.h"
#include "driver/byte_channel.h"
#include "driver/rs_protocol.h"
#include "image/firmware_image.h"
#include "image/package.h"
#include "link/device_directory.h"
#include "link/hid_device.h"
#include "link/link_io_posix.h"
#include "link/serial_port.h"
#include "platform/little_endian.h"
#include "platform/resources.h"
#include "reference_host.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <termios.h>
#include <unistd.h>

namespace fwup::bench {

namespace {

// How long an answer may take: a request's, and an erase's (the whole flash).
constexpr int answerMs = 1000;
// The erase answer is awaited for eraseMs; every other answer gets answerMs.
constexpr int eraseMs = 90000;

// Returns std::nullopt_t so that any function returning a std::optional can end with `return
// fail(...)` after the message goes to standard error.
std::nullopt_t fail(const char* what) {
    std::fprintf(stderr, "reference host: %s\n", what);
    return std::nullopt;
}

// Loops over partial writes, advancing the span by what each call took. An interrupted call is
// retried, while a zero or failing write gives false.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// The frames as the updater's own framing builds them, taken from a channel that only keeps
// what is written.
class FrameCapture final : public ByteChannel {
public:
    // Each write replaces what the one before kept, so `frame` holds only the bytes of the last
    // write call.
    bool write(std::span<const std::uint8_t> bytes) override {
        frame.assign(bytes.begin(), bytes.end());
        return true;
    }
    std::size_t read(std::span<std::uint8_t>, unsigned) override { return 0; }
    void purge() override {}

    std::vector<std::uint8_t> frame;
};

// Builds the request for `command` carrying `data` as bytes, with no device involved; the result
// is the capture's last write.
std::vector<std::uint8_t> requestFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    FrameCapture capture;
    RsFraming framing(&capture);
    framing.sendCommandEx(command, data, 0, 1); // mode 1: write only
    return capture.frame;
}

// A serial line: blocking reads that give up after a second without a byte (VMIN 0, VTIME 10),
// so that every answer is one read call.
class SerialLine {
public:
    explicit SerialLine(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios tio{};
        // When open or tcgetattr fails, usable_ stays false and the line is never configured.
        if (fd_.get() < 0 || ::tcgetattr(fd_.get(), &tio) != 0) return;
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 10;
        usable_ = ::tcsetattr(fd_.get(), TCSANOW, &tio) == 0;
    }
    bool usable() const { return usable_; }
    bool send(std::span<const std::uint8_t> bytes) { return writeAll(fd_.get(), bytes); }
    // Reads all of `bytes`, waiting at most `ms` for each.
    bool receive(std::span<std::uint8_t> bytes, int ms) {
        std::size_t got = 0;
        // Each empty read stands for one second of silence (VTIME 10), so `waited` grows by 1000
        // per empty read. Any byte resets it, so `ms` bounds the silence between bytes, not the
        // whole answer: answerMs allows one empty read, eraseMs ninety. Interrupted reads are
        // retried without counting.
        for (int waited = 0; got < bytes.size();) {
            const ssize_t n = ::read(fd_.get(), bytes.data() + got, bytes.size() - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                waited = 0;
            } else if (n == 0 && (waited += 1000) >= ms) {
                return false;
            } else if (n < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }
    // True only when one byte arrives within answerMs and it equals RsFraming::ack.
    bool acknowledged() {
        std::uint8_t answer = 0;
        return receive({&answer, 1}, answerMs) && answer == RsFraming::ack;
    }

private:
    UniqueFd fd_;
    bool usable_ = false;
};

// A hidraw node: one report per read, once poll says one is there.
class ReportNode {
public:
    ReportNode(const std::string& path, std::uint32_t outputPayload)
        : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)), report_(outputPayload + 1) {}
    bool usable() const { return fd_.get() >= 0; }
    // Report id 0, `payload`, zeros.
    bool send(std::span<const std::uint8_t> payload) {
        // report_ has outputPayload + 1 bytes: byte 0 stays 0 as the report id, the payload starts
        // at byte 1, and a shorter payload is padded with zeros.
        std::fill(report_.begin(), report_.end(), 0);
        std::copy(payload.begin(), payload.end(), report_.begin() + 1);
        return writeAll(fd_.get(), report_);
    }
    // Waits up to `ms` for the node to be readable, then needs a single read to return exactly 64
    // bytes; any other size fails.
    bool receive(std::array<std::uint8_t, 64>& answer, int ms) {
        pollfd p{fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && ::read(fd_.get(), answer.data(), answer.size()) ==
                                             static_cast<ssize_t>(answer.size());
    }
    bool statusOk() {
        std::array<std::uint8_t, 64> status{};
        // Comparing 3 bytes takes in the terminating zero of "OK", so the status must begin 'O',
        // 'K', 0.
        return receive(status, answerMs) && std::memcmp(status.data(), "OK", 3) == 0;
    }

private:
    UniqueFd fd_;
    std::vector<std::uint8_t> report_;
};

} // namespace

// programImage hands each block to the callback, which copies base and data into `blocks` and
// returns 0 to go on. A failing result or an empty list gives none.
std::optional<std::vector<WriteBlock>> packageBlocks(std::uint32_t blockSize, bool wholeBlocks) {
    PackageState package;
    const std::unique_ptr<FirmwareImage> image =
        loadFirmwarePackage(productResources(), {}, nullptr, package);
    if (!image) return fail("the product has no package");
    UpdateJob job;
    BlockWriter writer(blockSize, wholeBlocks);
    std::vector<WriteBlock> blocks;
    const int r = programImage(image.get(), job, writer,
                               [&](std::uint32_t base, std::span<const std::uint8_t> data) {
                                   blocks.push_back({base, {data.begin(), data.end()}});
                                   return 0;
                               });
    if (r != 0 || blocks.empty()) return fail("the package's blocks could not be collected");
    return blocks;
}

std::optional<ProgramPhase> programOverSerial(const std::string& path,
                                              const std::vector<WriteBlock>& blocks, int ahead) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const WriteBlock& block : blocks) {
        // Request data is the base as 4 little-endian bytes followed by the block; base 0x8000
        // gives 00 80 00 00.
        std::vector<std::uint8_t> data(4);
        putLe32(data.data(), block.base);
        data.insert(data.end(), block.data.begin(), block.data.end());
        frames.push_back(requestFrame(cmdWriteBlock, data));
    }
    SerialLine line(path);
    if (!line.usable()) return fail("cannot open the serial line");

    // Erase: acknowledged, then answered as a blank check with no data (blank).
    std::array<std::uint8_t, 9> blank{};
    // The erase needs its 1-byte acknowledgement, then a 9-byte answer beginning with
    // RsFraming::start and a 0 byte.
    if (!line.send(requestFrame(cmdErase, {})) || !line.acknowledged() ||
        !line.receive(blank, eraseMs) || blank[0] != RsFraming::start || blank[1] != 0)
        return fail("the erase was not answered as blank");

    // Timing starts after the erase, so the erase never counts in the phase.
    const TimeMark start = TimeMark::now();
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!line.send(frames[i])) return fail("a write block could not be sent");
        // With ahead 0 every send waits for its own acknowledgement. With ahead 1 the first send
        // reads nothing and each later one reads the answer to the block before. For n = 3: send
        // 0; send 1, ack 0; send 2, ack 1; then the loop below reads ack 2.
        if (i >= static_cast<std::size_t>(ahead) && !line.acknowledged())
            return fail("a write block was not acknowledged");
    }
    // Reads the min(ahead, n) acknowledgements still owed, which is none when ahead is 0 or there
    // are no frames.
    for (std::size_t due = std::min<std::size_t>(ahead, n); due > 0; --due)
        if (!line.acknowledged()) return fail("the last write block was not acknowledged");
    ProgramPhase phase{.outcome = 0};
    phase.measure(start, TimeMark::now());
    return phase;
}

std::optional<ProgramPhase> programOverHid(const std::string& path, std::uint32_t outputPayload,
                                           const std::vector<WriteBlock>& blocks) {
    std::vector<std::array<std::uint8_t, 9>> commands;
    for (const WriteBlock& block : blocks) {
        // Blocks must fill whole reports; for example a 256-byte block with payload 64 makes 4
        // data reports. A payload of 0 is refused before the modulo.
        if (outputPayload == 0 || block.data.size() % outputPayload != 0)
            return fail("the blocks do not fill whole reports");
        // Command layout: byte 0 the write command, bytes 1 to 4 the base, bytes 5 to 8 the data
        // length, both little-endian.
        std::array<std::uint8_t, 9> command{cmdWriteBlock};
        putLe32(&command[1], block.base);
        putLe32(&command[5], static_cast<std::uint32_t>(block.data.size()));
        commands.push_back(command);
    }
    ReportNode node(path, outputPayload);
    if (!node.usable()) return fail("cannot open the HID node");

    // Erase: the status, then the blank-check answer (4, then 0 for blank).
    std::array<std::uint8_t, 64> blank{};
    const std::uint8_t erase[] = {cmdErase};
    // The erase is a one-byte payload answered by an OK status and then a blank-check report
    // starting 4, 0.
    if (!node.send(erase) || !node.statusOk() || !node.receive(blank, eraseMs) || blank[0] != 4 ||
        blank[1] != 0)
        return fail("the erase was not answered as blank");

    const TimeMark start = TimeMark::now();
    // Each block goes command, status, its data reports, status: two statuses per block, each
    // awaited for answerMs.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!node.send(commands[i]) || !node.statusOk())
            return fail("a write block's command was refused");
        const std::span<const std::uint8_t> data = blocks[i].data;
        for (std::size_t at = 0; at < data.size(); at += outputPayload)
            if (!node.send(data.subspan(at, outputPayload)))
                return fail("a data report could not be sent");
        if (!node.statusOk()) return fail("a write block's data was refused");
    }
    ProgramPhase phase{.outcome = 0};
    phase.measure(start, TimeMark::now());
    return phase;
}

// Returns the path of the first enumerated USB serial port whose vendor is lmrVendorId, or an
// empty string.
std::string instrumentSerialNode() {
    DeviceDirectory directory;
    SerialPorts ports(PortKind::usbSerial);
    ports.enumerate(directory);
    for (int i = 0; i < ports.count(); ++i)
        if (const auto port = ports.record(i); port && port->device.usb.vendorId == lmrVendorId)
            return port->device.path;
    return {};
}

std::string instrumentHidNode(std::uint32_t& outputPayload) {
    DeviceDirectory directory;
    HidDevices devices;
    devices.setRequiredUsagePage(vendorUsagePage);
    devices.enumerate(directory);
    for (int i = 0; i < devices.count(); ++i)
        if (const auto device = devices.record(i); device &&
                                                   device->device.usb.vendorId == lmrVendorId &&
                                                   device->caps.outputReportLength > 1) {
            // The check above keeps the payload at 1 byte or more; the payload is the report
            // length less its id byte.
            outputPayload = device->caps.outputReportLength - 1;
            return device->device.path;
        }
    return {};
}

} // namespace fwup::bench
