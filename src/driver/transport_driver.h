#pragma once

#include "driver/notices.h"
#include "driver/protocol_trace.h"
#include "driver/report_result.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "link/link_entry.h"
#include "link/serial_port.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class DeviceDirectory;
class DeviceFamily;
class Resources;

// What a driver works with; owned by the application for the life of the process.
struct DriverContext {
    const Resources& resources;
    std::vector<std::string> words; // the command line without the program path
    UpdateJob& job;
    PackageState& package;
    Notices& notices;
    // The devices present, shared with every other engine of the process.
    DeviceDirectory& devices;
    ProtocolTrace* trace = nullptr; // --trace: what went over the link; none when not asked
};

// One transport: its job loop and the operations the layers above call. The descriptor operations
// forward to the family selected when the job thread started.
class TransportDriver : public DescriptorCodec {
public:
    explicit TransportDriver(DriverContext& context) : context_(context) {}

    virtual int jobThread() = 0;
    virtual void cancelJob() = 0;
    // Classifies a job result by the transport's result table (showing its message with
    // `show`, while the job thread runs); resultText gives the table's message.
    virtual int reportResult(int code, std::uint32_t value1, std::uint32_t value2, int show) const;
    int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                            int withMinimum) const override;
    int writeImageDescriptor(FirmwareImage& image,
                             const ImageDescriptor& descriptor) const override;
    virtual int isTargetConnected() const = 0;
    virtual int getLinkMode() const = 0;
    // True for a transport that finds its instrument by itself (by its USB ids); false for one
    // that is given a port to talk through.
    virtual bool findsItsOwnDevice() const = 0;
    virtual std::span<const DeviceFamily* const> families() const = 0;
    virtual std::string_view name() const = 0;
    // The way this transport's bootloader numbers its status codes.
    virtual ResultTable resultTable() const { return ResultTable::shared; }
    // The message of a job result, one line, "" for success; `fileChecksum` is the package's
    // checksum of the verify that gave the result.
    std::string resultText(int code, std::uint32_t value1, std::uint32_t value2,
                           std::uint32_t fileChecksum) const;

    // What the layers above ask of the driver's links, on the main thread before the job
    // thread starts. A driver owns its link table; these answer from it.
    //
    // The connection dialog's entries: the table's devices in order (listed once). Empty for a
    // driver that finds its device by itself.
    virtual std::vector<LinkEntry> connectionEntries() { return {}; }
    // The next connectionEntries lists the system's ports again (the dialog's "Look again").
    virtual void listConnectionsAgain() {}
    // A port given by path on the command line (--port), put into the table and chosen; false,
    // with `problem` saying why, when it cannot be used.
    virtual bool usePort(std::string_view path, std::string& problem);
    // The device to use: what --device names, the port chosen in the connection dialog, or the
    // one of several instruments the user picked. The job thread looks for it from its start
    // (a driver that finds its instrument by itself also takes a choice made later). Any thread.
    void choose(DeviceSelector selector);
    std::optional<DeviceSelector> choice() const;
    // The devices this driver could talk through, as the directory lists them now (--list).
    virtual std::vector<LinkEntry> listLinks() { return {}; }
    // The instruments of the product there now (application and bootloader alike), as the
    // directory lists them, for a station that updates every one; none for a transport whose
    // ports may hold other equipment (RS232), whose ports a station is given.
    virtual std::vector<LinkEntry> listInstruments() { return {}; }
    // The device the job thread uses (or last used in this run); none while it has chosen none.
    virtual std::optional<LinkEntry> currentLink() const { return std::nullopt; }
    // What the target said about itself when it last answered while running its application
    // (getLinkMode() < 0), for --info; empty for a transport that never meets one.
    virtual std::string applicationAnswer() const { return {}; }

    DriverContext& context() const { return context_; }
    const DeviceFamily* selectedFamily() const { return family_.load(std::memory_order_acquire); }

protected:
    // Chooses the family whose name begins string 406 (none when nothing matches); each job
    // thread does this when it starts.
    const DeviceFamily* selectFamily();
    // A number in the string table (a USB product id), read like "%i"; -1, which no device has,
    // when the entry is missing or holds no number.
    int numberSetting(int id) const;
    // String 406 as the drivers read it (a 64-byte buffer: at most 63 characters; empty when
    // missing): the family name that a bootloader's reported name must begin with.
    std::string familyNameSetting() const;
    // What a driver that finds its instrument by itself makes of opening the device a listing
    // gave it: a refusal is said to the user, and a device gone since it was listed makes the
    // directory list afresh. True when the device refused (no rights, another program's): it is
    // tried again less often than one that is not there is looked for.
    bool refusedAfterOpening(const std::string& devicePath, UsbIds usb, OpenResult opened) const;
    // What the job thread waits for while it has no device to talk to, said when it changes (the
    // bus changed): `chosen` names none of `present` (the product's devices there now), or none
    // of the product is there.
    void sayLookingFor(const std::optional<DeviceSelector>& chosen,
                       const std::vector<LinkEntry>& present) const;
    // A port named by its path that does not exist (yet).
    void sayMissing(const std::string& path) const;
    // The device at `path` was opened: a wait given up from now on is one nobody answered on it.
    void sayOpened(const std::string& path) const;
    // Tells the user (once per device) that the bootloader at `devicePath`, which calls itself
    // `bootloaderName`, answers while its firmware's data cannot be read (`familyResult`).
    void sayUnreadable(const std::string& devicePath, std::string_view bootloaderName,
                       int familyResult) const;

private:
    DriverContext& context_;
    std::atomic<const DeviceFamily*> family_{nullptr};
    mutable std::mutex choiceMutex_;
    std::optional<DeviceSelector> choice_; // guarded by choiceMutex_
};

// Whether `text` begins with `driverName`, without regard to case over the name's length.
bool driverNameMatches(std::string_view driverName, std::string_view text);

// The drivers the program carries, in selection order (RS, HID, CDC).
struct DriverEntry {
    std::string_view name;
    std::unique_ptr<TransportDriver> (*make)(DriverContext&);
};
std::span<const DriverEntry> driverList();

// The first entry of `list` whose name begins string 407, made for `context`; none when no
// entry matches or the entry is not built into this program.
std::unique_ptr<TransportDriver> makeSelectedDriver(std::span<const DriverEntry> list,
                                                    DriverContext& context);

} // namespace fwup
