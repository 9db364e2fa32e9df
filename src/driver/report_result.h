#pragma once

#include <cstdint>
#include <string>

namespace fwup {

// The class of a job's result, on which the update sequence branches. reportResult gives 0..3;
// the compatibility rule adds 4 and 5.
namespace outcome {
inline constexpr int success = 0;
inline constexpr int failure = 1; // includes cancellation and unknown errors
inline constexpr int communicationFault = 2;
inline constexpr int targetLocked = 3;
inline constexpr int notCompatible = 4; // the package does not fit the target's bootloader
inline constexpr int downgrade = 5;
} // namespace outcome

// The two ways a driver reads the device's status codes: the RS and CDC bootloaders share one,
// the HID bootloader numbers its protocol errors differently. Program codes (negative) are
// the same for both.
enum class ResultTable { shared, hid };

// The class of `code` and the message the user would see for it ("" for success).
// `fileChecksum` is the package checksum of the last verify, quoted in the checksum message.
int resultClass(ResultTable table, int code);
std::string resultMessage(ResultTable table, int code, std::uint32_t value1, std::uint32_t value2,
                          std::uint32_t fileChecksum);

// Classifies a job result and, with `show` non-zero, shows its message in a box owned by the
// main window. Returns the class (0 success, 1 failure, 2 communication fault, 3 locked).
int reportResult(ResultTable table, int code, std::uint32_t value1, std::uint32_t value2, int show,
                 std::uint32_t fileChecksum);

} // namespace fwup
