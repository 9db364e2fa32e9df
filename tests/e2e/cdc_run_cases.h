#pragma once

// The whole runs of the TARVO Dosemeter's updater with --yes, one row per way a run ends, and what
// each leaves in the simulator: tried on Linux (the simulator's testbed seen through umockdev's
// preload library, dosemeter_e2e_test) and on Windows (under wine, wine_cdc_e2e_test).
#include "e2e_support.h"
#include "support/child_process.h"
#include "support/sim_process.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {

// What a Dosemeter holds after an update with `package`, as the simulator dumps it: region 0,
// region 1 (0xFF where the package has no data), then the seal. FWPKG_PATH reads the package.
inline Bytes dosemeterUpdatedFlash(const std::string& package) {
    Bytes all;
    for (const auto& [start, length] :
         {std::pair{"0x00020000", "0x60000"}, std::pair{"0xE4201000", "0x100"}}) {
        const RunResult r = runProgram({FWPKG_PATH, "bin", package, start, length});
        all.insert(all.end(), r.out.begin(), r.out.end());
    }
    all.insert(all.end(), sealBytes.begin(), sealBytes.end());
    EXPECT_EQ(all.size(), 0x60000u + 0x100u + 4u);
    return all;
}

enum class CdcFlash {
    package,   // holds the package and the seal
    untouched, // never erased or written
    unsealed,  // erased, partly written, no seal
};

struct CdcRunCase {
    const char* name;
    std::vector<std::string> sim;
    int exitCode;
    CdcFlash flash;
    bool reachesBootloader; // and, unless its write was interrupted, is sent back at the end
};

inline void PrintTo(const CdcRunCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::string cdcRunCaseName(const ::testing::TestParamInfo<CdcRunCase>& info) {
    return info.param.name;
}

inline const std::vector<CdcRunCase> cdcRunCases{
    CdcRunCase{"fromTheApplication", {}, 0, CdcFlash::package, true},
    CdcRunCase{"fromABlankBootloader", {"--blank"}, 0, CdcFlash::package, true},
    CdcRunCase{"applicationFoundByItsProbe", {"--probe-only"}, 0, CdcFlash::package, true},
    CdcRunCase{"locked", {"--fault", "locked"}, 3, CdcFlash::untouched, false},
    CdcRunCase{"downgradeRefused", {"--min-version", "3.5"}, 5, CdcFlash::untouched, true},
    CdcRunCase{"bootloaderTooOld", {"--btl-version", "10500"}, 4, CdcFlash::untouched, true},
    CdcRunCase{"failedBlock", {"--fault", "error@middle"}, 1, CdcFlash::unsealed, true},
    CdcRunCase{"checksumMismatch", {"--fault", "checksum"}, 1, CdcFlash::unsealed, true},
    CdcRunCase{"lostAcknowledgement", {"--fault", "lost@100"}, 2, CdcFlash::unsealed, true},
    CdcRunCase{"unplugged", {"--fault", "unplug@middle"}, 2, CdcFlash::unsealed, false}};

// The rows of the given names, in the table's order.
inline std::vector<CdcRunCase> cdcRunCasesNamed(std::initializer_list<std::string_view> names) {
    std::vector<CdcRunCase> rows;
    for (const CdcRunCase& c : cdcRunCases)
        if (std::find(names.begin(), names.end(), c.name) != names.end()) rows.push_back(c);
    EXPECT_EQ(rows.size(), names.size());
    return rows;
}

// The simulator's words for a row: the Dosemeter, ending once its application was started, with
// the row's own options and `extra`.
inline std::vector<std::string> cdcSimWords(const CdcRunCase& c,
                                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words{"cdc", "--exit-after-start"};
    words.insert(words.end(), c.sim.begin(), c.sim.end());
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// After the updater's run of `c`: ends the simulator (an instrument that reached its bootloader is
// sent back to its application at the end, which ends the simulator by itself, unless its write
// was interrupted: then the bootloader stays for the next run) and checks what the instrument
// holds against `updated`, what an update leaves.
inline void expectDosemeterLeft(const CdcRunCase& c, SimProcess& sim, const Bytes& updated) {
    const bool started = c.reachesBootloader && c.flash != CdcFlash::unsealed;
    if (!started || sim.wait(10000) == -1) sim.stop();

    const std::string summary = sim.summary();
    const Bytes flash = sim.flash();
    const auto has = [&](const char* part) { return summary.find(part) != std::string::npos; };
    switch (c.flash) {
    case CdcFlash::package:
        EXPECT_TRUE(flash == updated) << summary;
        EXPECT_TRUE(has("result: updated")) << summary;
        break;
    case CdcFlash::untouched:
        EXPECT_TRUE(has("erase=0 write=0 ")) << summary;
        EXPECT_TRUE(has("result: unchanged")) << summary;
        break;
    case CdcFlash::unsealed:
        EXPECT_TRUE(tail(flash) == erasedSeal);
        EXPECT_TRUE(has("result: incomplete") || has("result: unplugged")) << summary;
        EXPECT_FALSE(has("seal: 0x87654321")) << summary;
        break;
    }
    EXPECT_EQ(has("started: yes"), started) << summary;
}

} // namespace fwup::test
