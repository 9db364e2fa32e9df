#pragma once

#include "driver/update_job.h"
#include "image/package.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class DeviceFamily;
class Resources;
class SerialPorts;

// What a driver works with; owned by the application for the life of the process.
struct DriverContext {
    const Resources& resources;
    std::vector<std::string> words; // the command line without the program path
    UpdateJob& job;
    PackageState& package;
    // The serial port table, shared with the connection dialog (RS driver); none: no ports.
    SerialPorts* serialPorts = nullptr;
};

// One transport: its job loop and the operations the layers above call, in their fixed order.
// The descriptor operations forward to the family selected when the job thread started.
class TransportDriver : public DescriptorCodec {
public:
    explicit TransportDriver(DriverContext& context) : context_(context) {}

    virtual int jobThread(int portIndex) = 0; // 0
    virtual void cancelJob() = 0;             // 1
    virtual int reportResult(int code, std::uint32_t value1, std::uint32_t value2,
                             int show) const = 0; // 2
    int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                            int withMinimum) const override; // 3
    int writeImageDescriptor(FirmwareImage& image,
                             const ImageDescriptor& descriptor) const override; // 4
    virtual int isTargetConnected() const = 0;                                  // 5
    virtual int getLinkMode() const = 0;                                        // 6
    virtual int isPortPreset() const = 0;                                       // 7
    int matchName(std::string_view text) const;                                 // 8
    virtual std::span<const DeviceFamily* const> families() const = 0;
    virtual std::string_view name() const = 0;

    DriverContext& context() const { return context_; }
    const DeviceFamily* selectedFamily() const { return family_.load(std::memory_order_acquire); }

protected:
    // Chooses the family whose name begins string 406 (none when nothing matches); each job
    // thread does this when it starts.
    const DeviceFamily* selectFamily();
    // String 406 as the drivers read it (a 64-byte buffer: at most 63 characters; empty when
    // missing): the family name that a bootloader's reported name must begin with.
    std::string familyNameSetting() const;

private:
    DriverContext& context_;
    std::atomic<const DeviceFamily*> family_{nullptr};
};

// 0 when `text` begins with `driverName`, without regard to case over the name's length.
int matchDriverName(std::string_view driverName, std::string_view text);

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
