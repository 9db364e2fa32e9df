#pragma once

#include "driver/byte_channel.h"
#include "driver/protocol_trace.h"
#include "link/serial_port.h"

#include <memory>

namespace fwup {

// The protocol's view of a serial port (RS) or USB virtual serial port (CDC): no port attached,
// every transfer fails. Purges clear what the protocol asks for (RS both buffers, CDC the input
// only) and show in the trace.
class SerialChannel final : public ByteChannel {
public:
    explicit SerialChannel(int purgeFlags) : purgeFlags_(purgeFlags) {}

    void attach(std::shared_ptr<SerialPort> port) { port_ = std::move(port); }
    void detach() { port_.reset(); }
    void setTrace(ProtocolTrace* trace) { trace_ = trace; }

    bool write(std::span<const std::uint8_t> bytes) override;
    std::size_t read(std::span<std::uint8_t> bytes, unsigned timeoutMs) override;
    void purge() override;

private:
    const int purgeFlags_;
    std::shared_ptr<SerialPort> port_;
    ProtocolTrace* trace_ = nullptr;
};

} // namespace fwup
