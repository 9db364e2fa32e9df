#pragma once

#include <cstdint>
#include <mutex>

namespace fwup {

// Both sides of a compatibility check and of the version display: what the connected target
// reports about itself and what the package states. 76 bytes, fields in their fixed order.
struct ImageDescriptor {
    char targetName[32];
    std::uint16_t bootloaderVersion; // major * 100 + minor
    std::uint16_t btlMin;
    std::uint16_t btlMax; // 0: no upper bound
    std::int16_t targetVersion;
    std::int16_t targetSubversion;
    std::int16_t targetRevision; // -n: release candidate n
    std::int16_t targetBuild;
    std::uint16_t versionMin; // lowest version the target accepts (or the package states)
    std::uint16_t subversionMin;
    std::int16_t version;
    std::int16_t subversion;
    std::int16_t revision;
    std::int16_t build;
    std::uint32_t targetChecksum;
    std::uint32_t fileChecksum;
    char targetConfig[4]; // not NUL-terminated
    char config[4];       // not NUL-terminated
};
static_assert(sizeof(ImageDescriptor) == 76);

// Clears the fields the target reports about its firmware (not its name or bootloader).
inline void clearTargetVersions(ImageDescriptor& d) {
    d.targetVersion = d.targetSubversion = d.targetRevision = d.targetBuild = 0;
    d.versionMin = d.subversionMin = 0;
    for (char& c : d.targetConfig)
        c = 0;
}

// `currentDescriptor`: written by the job thread (identify, package load, verify), read by the
// update sequence. Whole-record copies under a mutex, so a reader never sees half an identify.
class SharedDescriptor {
public:
    ImageDescriptor get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(const ImageDescriptor& value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    template <class Change> void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(value_);
    }

private:
    mutable std::mutex mutex_;
    ImageDescriptor value_{};
};

} // namespace fwup
