#pragma once

#include "instrument-sim/application.h"
#include "instrument-sim/flash_model.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

// The TARVO Dosemeter's flash: region 0 holds the application's code, region 1 its identity
// block (fourteen little-endian 32-bit words), and the seal follows region 1. Its bootloader
// reads the seal in a 16-byte window that ends one word past the seal.
namespace dosemeter {
inline constexpr FlashRange region0{0x00020000, 0x60000};
inline constexpr FlashRange region1{0xE4201000, 0x100};
inline constexpr SealPlace seal{1, 4};
inline constexpr std::uint32_t blockAddress = 0xE4201000;
inline constexpr std::size_t blockSize = 56;
// The USB ids it enumerates with: one vendor, one product id per mode.
inline constexpr std::uint16_t vendorId = 0x1F03;
inline constexpr std::uint16_t applicationProductId = 0x0A2A;
inline constexpr std::uint16_t bootloaderProductId = 0x0A2B;
// The service access code its application accepts.
inline constexpr std::string_view accessCode = "507318264";
} // namespace dosemeter

// The application already in the instrument's flash when the simulator starts.
struct DosemeterApplication {
    AppVersion version{3, 1, 0, 5};
    std::int16_t minVersion = 3;
    std::int16_t minSubversion = 0;
    // The bootloaders the application accepts, as major and minor.
    std::array<std::uint32_t, 4> bootloaderLimits{2, 0, 2, 99};
    std::array<std::uint8_t, 4> config{};
    std::uint32_t codeSize = 0x10000; // bytes of code from region 0's start
};

std::array<std::uint8_t, dosemeter::blockSize> buildDosemeterBlock(const DosemeterApplication& app);

// Programs the application into erased flash: code, identity block and seal. Empty on success,
// else why it does not fit.
std::string installDosemeterApplication(FlashModel& flash, const DosemeterApplication& app);

// The running application as the USB serial line sees it: text lines that end in CR LF, each
// answered at once. "LMR" (also as "*DMI*1000*LMR") tells who it is; "*DMI*1000*SDM",
// "*DMI*1000*GFA;<access code>" and "*DMI*1000*UPD", in this order, make it restart into its
// bootloader. Anything else is answered with an error line "E;nn".
class ApplicationSession {
public:
    // Error numbers of its error lines.
    static constexpr int unknownCommand = 1;
    static constexpr int outOfOrder = 2;
    static constexpr int accessRefused = 3;

    struct Settings {
        std::string identity = "LMR-Hallborn TARVO Dosemeter V3.1.0.5"; // "LMR;" answers this
        bool plainLmr = true;      // answers the plain "LMR", not only the service form
        bool refuseAccess = false; // the access code is refused (a locked instrument)
    };

    struct Stats {
        std::uint32_t lines = 0;
        std::uint32_t identityAnswers = 0;
        std::uint32_t errorLines = 0;
        bool accessGranted = false;
        bool accessRefused = false;
        bool updateRequested = false; // "UPD" was asked for and answered
    };

    explicit ApplicationSession(Settings settings) : settings_(std::move(settings)) {}

    // Bytes that arrived; every complete line adds its answer to the output.
    void receive(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> takeOutput();
    // True once "UPD" has been answered: the instrument is about to restart into its bootloader
    // and answers nothing more.
    bool restarting() const { return restarting_; }
    // The application runs afresh (after the bootloader started it): no service step taken.
    void restart();

    const Stats& stats() const { return stats_; }

private:
    void answer(std::string_view line);
    void error(int number);

    Settings settings_;
    Stats stats_;
    std::string line_;
    bool lineTooLong_ = false;
    int serviceStep_ = 0; // service commands accepted so far (0 to 2)
    bool restarting_ = false;
    std::vector<std::uint8_t> output_;
};

} // namespace fwup::sim
