/*
 * Carries protocol bytes over an attached serial port. With no port, a write returns false, a read
 * returns zero bytes and a purge does nothing.
 */
#include "driver/serial_channel.h"

namespace fwup {

bool SerialChannel::write(std::span<const std::uint8_t> bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // True only when the port took every byte; a short write counts as a failure.
    return port_ && portWrite(port_.get(), bytes.data(), n) == n;
}

std::size_t SerialChannel::read(std::span<std::uint8_t> bytes, unsigned timeoutMs) {
    std::uint32_t received = 0;
    if (port_)
        portRead(port_.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), timeoutMs,
                 &received);
    return received;
}

void SerialChannel::purge() {
    if (!port_) return;
    if (trace_)
        trace_->note(std::string(purgeFlags_ & purgeFlag::txClear ? "purge " : "purge input ") +
                     port_->device.path);
    purgePort(*port_, purgeFlags_);
}

} // namespace fwup
