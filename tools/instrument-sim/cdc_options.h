#pragma once

#include "instrument-sim/dosemeter.h"
#include "instrument-sim/fault_plan.h"
#include "instrument-sim/rs_session.h"
#include "instrument-sim/sim_options.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

struct CdcServeOptions {
    // Bytes at USB full speed as a CDC port carries them (about 1 MB/s), and every programmed
    // write block answered only after the flash has taken it (writeTime).
    bool pace = false;
    std::chrono::microseconds writeTime{1000};
    // How long a restart takes: from leaving the bus to coming back under the other product id.
    std::chrono::milliseconds restartTime{150};
    // Return once the start-application command is answered and the updater has closed the
    // port (at most 2 s later).
    bool exitAfterStart = false;
};

// A USB serial device that is not the instrument, listed beside it.
struct Decoy {
    std::string node; // "ttyACM0"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string port{}; // its place on the bus, in the order the decoys are given
};

// One Dosemeter of "instrument-sim cdc": the options of its group.
struct CdcInstrumentOptions {
    std::string summaryPath;
    std::string dumpPath;
    std::string flashPath;
    bool blank = false;
    bool startInBootloader = false;
    UsbDeviceOptions usb;
    BootloaderIdentity identity{"TARVO Dosemeter Bootloader", 21003, 0x00054321};
    DosemeterApplication application;
    ApplicationSession::Settings text;
    FaultPlan faults;
};

// The command line of "instrument-sim cdc": the options of the line and run, and the Dosemeters
// on it in the order they are given (one group each, "--next" between them).
struct CdcSimOptions {
    bool help = false;
    std::vector<Decoy> decoys;
    CdcServeOptions serve;
    std::vector<CdcInstrumentOptions> instruments;
};

// Parses the arguments after "cdc". Empty on success, else a message for the user.
std::string parseCdcOptions(std::span<const std::string_view> args, CdcSimOptions& options);

std::string cdcUsageText();

} // namespace fwup::sim
