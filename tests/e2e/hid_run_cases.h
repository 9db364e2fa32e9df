#pragma once

// The whole runs of a TARVO meter's updater that every build of it is tried with, on Linux (the
// simulator's testbed seen through umockdev's preload library) and on Windows (under wine): the
// products, one row per way a run with --yes ends, and what each leaves in the simulator.
#include "e2e_support.h"
#include "support/child_process.h"
#include "support/sim_process.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {

struct Product {
    const char* simProduct; // the simulator's --product
    std::string updater;
    std::string package;
    std::uint32_t flashLength;
};

// Where the test program finds the updater and the package of the simulator's --product (each
// program says).
std::string updaterPath(std::string_view product);
std::string packagePath(std::string_view product);

inline const Product multimeter{"multimeter", updaterPath("multimeter"), packagePath("multimeter"),
                                0x3C000};
inline const Product mas{"mas", updaterPath("mas"), packagePath("mas"), 0x1C000};

// What an updated instrument holds: the package over the whole flash (0xFF where it has no
// data), then the mark of a complete application.
inline Bytes updatedFlash(const Product& product) {
    const RunResult r = runProgram(
        {FWPKG_PATH, "bin", product.package, "0x104000", std::to_string(product.flashLength)});
    Bytes bytes(r.out.begin(), r.out.end());
    EXPECT_EQ(bytes.size(), product.flashLength);
    bytes.insert(bytes.end(), sealBytes.begin(), sealBytes.end());
    return bytes;
}

inline std::vector<std::string> simOptions(const Product& product, std::vector<std::string> extra) {
    std::vector<std::string> options{"hid", "--product", product.simProduct, "--exit-after-start"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

enum class Flash {
    package,    // updated: the package and the mark
    untouched,  // never erased or written
    unfinished, // erased, not finished
    unplugged,  // gone in the middle
};

struct RunCase {
    const char* name;
    const Product* product;
    std::vector<std::string> sim;
    std::vector<std::string> words;
    int exitCode;
    Flash flash;

    // The updater's words: --yes and the row's own.
    std::vector<std::string> updaterWords() const {
        std::vector<std::string> all{"--yes"};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }
};

inline void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::string runCaseName(const ::testing::TestParamInfo<RunCase>& info) {
    return info.param.name;
}

inline const std::vector<RunCase> hidRunCases{
    RunCase{"multimeterUpdated", &multimeter, {}, {}, 0, Flash::package},
    RunCase{"masUpdated", &mas, {}, {}, 0, Flash::package},
    // Erased, as an update cut short leaves it: no firmware, so nothing to protect.
    RunCase{"blankMultimeterUpdated", &multimeter, {"--blank"}, {}, 0, Flash::package},
    RunCase{"downgradeRefused", &multimeter, {"--min-version", "3.0"}, {}, 5, Flash::untouched},
    RunCase{"downgradeAllowed", &mas, {"--min-version", "3.0"}, {"-DOWNGRADE"}, 0, Flash::package},
    // 250 and the Multimeter's 100 is past the package's 2.99; the mAs's 1.99 is below 2.00.
    RunCase{"bootloaderTooNew", &multimeter, {"--btl-version", "250"}, {}, 4, Flash::untouched},
    RunCase{"bootloaderTooOld", &mas, {"--btl-version", "199"}, {}, 4, Flash::untouched},
    RunCase{"locked", &multimeter, {"--fault", "locked"}, {}, 3, Flash::untouched},
    RunCase{"dataError", &multimeter, {"--fault", "error@middle"}, {}, 1, Flash::unfinished},
    RunCase{"crcMismatch", &mas, {"--fault", "checksum"}, {}, 1, Flash::unfinished},
    RunCase{"lostStatus", &mas, {"--fault", "lost@middle"}, {}, 2, Flash::unfinished},
    RunCase{"unplugged", &multimeter, {"--fault", "unplug@middle"}, {}, 2, Flash::unplugged}};

// --info of a Multimeter whose application asks for V3.0 at least, newer than the package: what
// the updater says of the bootloader, the instrument and the package, and its verdict (exit 5).
inline const std::vector<std::string> infoSimOptions{"--min-version", "3.0"};
inline const std::vector<JsonField> infoFields{{"/bootloader/name", "TARVO Multimeter"},
                                               {"/bootloader/version", "2.05"},
                                               {"/instrument/firmware", "V1.9"},
                                               {"/instrument/minimum", "V3.0"},
                                               {"/package/firmware", "V2.1"},
                                               {"/package/bootloaderMin", "2.00"},
                                               {"/package/bootloaderMax", "2.99"},
                                               {"/verdict", "downgrade refused"},
                                               {"/exitCode", 5}};

// After the updater's run of `c`: ends the simulator (an instrument still there is sent back to
// its application, which ends it by itself, unless its write was interrupted: then the bootloader
// stays for the next run) and checks what the instrument holds and that the decoys were left
// alone.
inline void expectInstrumentLeft(const RunCase& c, SimProcess& sim) {
    const bool started = c.flash == Flash::package || c.flash == Flash::untouched;
    if (!started || sim.wait(10000) == -1) sim.stop();

    const std::string summary = sim.summary();
    EXPECT_TRUE(has(summary, "decoys: 0 bytes received")) << summary;
    switch (c.flash) {
    case Flash::package:
        EXPECT_TRUE(sim.flash() == updatedFlash(*c.product)) << summary;
        EXPECT_TRUE(has(summary, "result: updated")) << summary;
        break;
    case Flash::untouched:
        EXPECT_TRUE(has(summary, " write=0 ")) << summary;
        EXPECT_TRUE(has(summary, "result: unchanged")) << summary;
        break;
    case Flash::unfinished:
        EXPECT_TRUE(has(summary, " finish=0 ")) << summary;
        EXPECT_TRUE(has(summary, "result: incomplete")) << summary;
        break;
    case Flash::unplugged:
        EXPECT_TRUE(has(summary, " finish=0 ")) << summary;
        EXPECT_TRUE(has(summary, "result: unplugged")) << summary;
        break;
    }
    EXPECT_EQ(has(summary, "started: yes"), started) << summary;
}

} // namespace fwup::test
