#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace fwup::sim {

// A testbed's hidraw node answering what the kernel's hidraw driver answers, through umockdev's
// ioctl handler for the node (every program under its preload library asks the handler): the
// report descriptor's size and bytes (HIDIOCGRDESCSIZE, HIDIOCGRDESC), and, given the length of
// an input report, one report per read, as hidraw hands them over. The node's pty still carries
// the reports, so that a program's poll on the node says when one is there; the handler takes
// them out of it through the device side, which the node holds open. Without a report length a
// read takes what the pty holds, reports run together.
class HidNode {
public:
    // Attaches to the node `devName` ("/dev/hidraw0") of `testbed`, whose pty the simulator's
    // process opens at `path`. `inputReportLength` counts the bytes a read hands over: the
    // report's data, and its id where the device numbers its reports (0: as the pty has them).
    // None (and `error` set) when the node cannot be opened or served.
    static std::unique_ptr<HidNode> attach(UMockdevTestbed* testbed, const std::string& devName,
                                           const std::string& path,
                                           std::span<const std::uint8_t> reportDescriptor,
                                           std::uint32_t inputReportLength, std::string& error);
    // The device is gone: programs that still hold the node open are told so, as hidraw tells
    // them, for as long as the node stays attached.
    void unplug();
    // Detaches from the node; a program that still holds it open has lost its line to the handler
    // (umockdev's preload library gives up on it), so a node that was unplugged stays attached
    // until its name is used again.
    ~HidNode();
    HidNode(const HidNode&) = delete;
    HidNode& operator=(const HidNode&) = delete;

    // Input bytes that no program has read yet.
    std::size_t unreadBytes() const;

private:
    struct Served;
    HidNode(UMockdevTestbed* testbed, std::string devName, Served* served,
            UMockdevIoctlBase* handler);

    UMockdevTestbed* testbed_;
    std::string devName_;
    Served* served_;             // owned by handler_, which its clients may keep alive
    UMockdevIoctlBase* handler_; // one reference ours
};

} // namespace fwup::sim
