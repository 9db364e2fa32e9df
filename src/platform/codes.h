#pragma once

#include <cstdint>

// The codes every layer speaks: the jobs the update sequence asks a driver for, and the results
// the program raises itself (the device's own status codes are positive).
namespace fwup {

namespace job {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t erase = 1; // chained: 2, 5, 3
inline constexpr std::uint8_t program = 2;
inline constexpr std::uint8_t finish = 3;
inline constexpr std::uint8_t blankCheck = 4;
inline constexpr std::uint8_t verify = 5;
inline constexpr std::uint8_t enterBootloader = 6;
inline constexpr std::uint8_t startApplication = 7;
inline constexpr std::uint8_t waitConnected = 11;
inline constexpr std::uint8_t waitDisconnected = 12;

// The job that follows `code` in a chained update (erase, program, verify, finish); 0 after the
// last and for every other job.
constexpr std::uint8_t chainedAfter(int code) {
    switch (code) {
    case erase:
        return program;
    case program:
        return verify;
    case verify:
        return finish;
    default:
        return none;
    }
}

// Whether job `code` changes the instrument's flash (erase, program, finish): a cancel lets such
// a step come to its end rather than cutting a transfer in the middle.
constexpr bool writesFlash(int code) {
    return code == erase || code == program || code == finish;
}
} // namespace job

namespace result {
inline constexpr int success = 0;
inline constexpr int cancelled = -1; // also: an unknown job
inline constexpr int noImage = -2;
inline constexpr int writeFailure = -3;
inline constexpr int noAnswer = -4;
inline constexpr int notBlank = -5;
inline constexpr int checksumMismatch = -6;
inline constexpr int locked = -7;
inline constexpr int unexpectedFrame = -10;

// A family's identification besides 0 and failures: the target answered cleanly that it holds
// no complete application, so there are no versions to read. Any other failure (a time-out, a
// bad frame or checksum, a short answer) means the versions could not be read.
inline constexpr int noVersionData = -1;
// A family's identification: the target holds a complete application, but its identity block is
// in no layout the family knows, or lies where it cannot be read whole. Its version is unknown,
// which is not the same as no version: the update is refused as a downgrade would be.
inline constexpr int versionUnknown = -11;
} // namespace result

} // namespace fwup
