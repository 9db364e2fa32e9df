#pragma once

#include "instrument-sim/flash_model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

// Where every SWIFTPROBE application keeps its identity block, and its size.
inline constexpr std::uint32_t identityBlockAddress = 0x104040;
inline constexpr std::size_t identityBlockSize = 448;

// The three identity block layouts applications have shipped with, newest first, and one that a
// later application might bring, which no updater of today knows.
enum class IdentityLayout { current, com, oldest, later };

// An application version; a negative revision is release candidate -revision.
struct AppVersion {
    std::int16_t version = 1;
    std::int16_t subversion = 5;
    std::int16_t revision = 0;
    std::int16_t build = 200;
};

// The application already in the instrument's flash when the simulator starts.
struct InstalledApplication {
    IdentityLayout layout = IdentityLayout::current;
    AppVersion version;
    std::int16_t minVersion = 1;
    std::int16_t minSubversion = 0;
    std::array<std::uint8_t, 4> config{};
    std::uint32_t codeSize = 0x4000; // bytes of code from region 0's start
};

std::optional<IdentityLayout> parseLayout(std::string_view text);
std::string_view layoutName(IdentityLayout layout);
// "1.5.0.200", or "2.1rc3.45" for a release candidate.
std::optional<AppVersion> parseAppVersion(std::string_view text);
// "1.0": version and subversion.
std::optional<std::array<std::int16_t, 2>> parseMinVersion(std::string_view text);

std::array<std::uint8_t, identityBlockSize> buildIdentityBlock(const InstalledApplication& app);

// `size` bytes of application code: a fixed pseudo-random pattern, so that dumps of two runs
// compare equal.
std::vector<std::uint8_t> applicationCode(std::size_t size);

// Programs the application into erased flash: code from region 0's start, the identity block,
// the last word of region 0 and the seal, so that the updater recognises a complete
// application. Empty on success, else why it does not fit.
std::string installApplication(FlashModel& flash, const InstalledApplication& app);

} // namespace fwup::sim
