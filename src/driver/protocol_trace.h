#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fwup {

// The protocol trace that "--trace FILE" asks for, the one thing the program writes to disk:
// one line per transfer on the link, "<seconds since the start, 6 decimals> tx|rx <hex bytes>"
// and, after two spaces, what it is (frame command and length, text line, report kind,
// status); and lines "<seconds> -- <what>" for opening, closing, time-outs, purges and aborts.
// Any thread may trace; the lines keep the order in which they were traced.
class ProtocolTrace {
public:
    enum class Direction { tx, rx };

    virtual ~ProtocolTrace() = default;
    virtual void transfer(Direction direction, std::span<const std::uint8_t> bytes,
                          std::string_view what) = 0;
    virtual void note(std::string_view what) = 0;
};

// A trace written to `path` by a thread of its own, so that tracing does not change the
// update's timing; everything traced is in the file once the trace is destroyed (on every way
// out of a run, also a failure or a cancel). None, with `error` set, when the file cannot be
// made.
std::unique_ptr<ProtocolTrace> openTraceFile(const std::string& path, std::string& error);

// The line a transfer makes, without its time: "tx 68 00 00 68 00 00 07 07 16  start (cmd 7)".
std::string traceLine(ProtocolTrace::Direction direction, std::span<const std::uint8_t> bytes,
                      std::string_view what);

} // namespace fwup
