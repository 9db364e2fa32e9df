#pragma once

#include <cstdint>
#include <cstring>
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

// What an identification learnt about the firmware in the target, beside its fields.
enum class TargetFirmware : std::uint8_t {
    present, // a complete application, whose versions the target fields hold
    none,    // the target answered cleanly that it holds no application: nothing to protect
    unknown, // an application whose version could not be read: never taken for "no version"
};

// True when `a` and `b` describe the same target: name, bootloader, firmware versions,
// configuration and minimum.
inline bool sameTarget(const ImageDescriptor& a, const ImageDescriptor& b) {
    return std::memcmp(a.targetName, b.targetName, sizeof a.targetName) == 0 &&
           a.bootloaderVersion == b.bootloaderVersion && a.targetVersion == b.targetVersion &&
           a.targetSubversion == b.targetSubversion && a.targetRevision == b.targetRevision &&
           a.targetBuild == b.targetBuild && a.versionMin == b.versionMin &&
           a.subversionMin == b.subversionMin &&
           std::memcmp(a.targetConfig, b.targetConfig, sizeof a.targetConfig) == 0;
}

// `currentDescriptor`: written by the job thread (identify, package load, verify), read by the
// update sequence. Whole-record copies under a mutex, so a reader never sees half an
// identification. Beside the record it keeps whether the target fields stem from an
// identification that succeeded, what it found about the firmware, and whether it said the same
// as the identification before it: one read can be garbled in a way no checksum sees (HID reports
// carry none), two that agree are what is shown and decided on.
class SharedDescriptor {
public:
    struct Identification {
        ImageDescriptor descriptor;
        bool identified = false; // the target fields are those of a successful identification
        TargetFirmware firmware = TargetFirmware::present;
        bool confirmed = false; // identified, and the identification before it read the same
        std::uint64_t pass = 0; // counts the identifications stored so far
    };

    ImageDescriptor get() const {
        std::lock_guard lock(mutex_);
        return value_.descriptor;
    }
    Identification identification() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Replaces the record; the identification's verdicts stay as they are.
    void set(const ImageDescriptor& value) {
        std::lock_guard lock(mutex_);
        value_.descriptor = value;
    }
    // The outcome of an identification: the record with its target fields, whether it succeeded
    // and what it found about the firmware.
    void setIdentification(const ImageDescriptor& value, bool identified,
                           TargetFirmware firmware = TargetFirmware::present) {
        std::lock_guard lock(mutex_);
        const bool same = identified && value_.identified && value_.firmware == firmware &&
                          sameTarget(value_.descriptor, value);
        value_.descriptor = value;
        value_.identified = identified;
        value_.firmware = firmware;
        value_.confirmed = same;
        ++value_.pass;
    }
    template <class Change> void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(value_.descriptor);
    }
    // The target has gone: its fields are cleared and nothing counts as identified, so that
    // nothing is decided on what it said.
    void forgetTarget() {
        ImageDescriptor d = get();
        clearTarget(d);
        setIdentification(d, false);
    }
    // All zero, nothing identified (job thread start and end).
    void reset() { setIdentification(ImageDescriptor{}, false); }

private:
    mutable std::mutex mutex_;
    Identification value_{};
};

} // namespace fwup
