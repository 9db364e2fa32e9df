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

// Clears everything a failed identification leaves unknown: the target's name, its bootloader,
// its versions and its checksum.
inline void clearTarget(ImageDescriptor& d) {
    for (char& c : d.targetName)
        c = 0;
    d.bootloaderVersion = 0;
    clearTargetVersions(d);
    d.targetChecksum = 0;
}

// `currentDescriptor`: written by the job thread (identify, package load, verify), read by the
// update sequence. Whole-record copies under a mutex, so a reader never sees half an
// identification. Beside the record it keeps whether the target fields stem from an
// identification that succeeded: a decision on the target's versions is only ever taken on
// those, never on fields that a failed identification has just cleared.
class SharedDescriptor {
public:
    struct Identification {
        ImageDescriptor descriptor;
        bool identified; // the target fields are those of a successful identification
    };

    ImageDescriptor get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    Identification identification() const {
        std::lock_guard lock(mutex_);
        return {value_, identified_};
    }
    // Replaces the record; whether the target is identified stays as it is.
    void set(const ImageDescriptor& value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    // The outcome of an identification: the record with its target fields, and whether it
    // succeeded.
    void setIdentification(const ImageDescriptor& value, bool identified) {
        std::lock_guard lock(mutex_);
        value_ = value;
        identified_ = identified;
    }
    template <class Change> void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(value_);
    }
    // All zero, nothing identified (job thread start and end).
    void reset() { setIdentification(ImageDescriptor{}, false); }

private:
    mutable std::mutex mutex_;
    ImageDescriptor value_{};
    bool identified_ = false;
};

} // namespace fwup
