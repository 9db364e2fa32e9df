#pragma once

// The whole runs with --yes that every build of a product is tried with, one row per way a run
// ends, and what each leaves in the simulator: on Linux (updater_e2e_test, dosemeter_e2e_test,
// hid_e2e_test) and on Windows under wine (wine_cdc_e2e_test, wine_hid_e2e_test).
#include "e2e_support.h"
#include "products.h"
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

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The simulator of the product's instrument, which ends once its application was started, with
// `extra` options.
inline std::vector<std::string> simOptions(const ProductUnderTest& product,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> options = product.sim;
    options.push_back("--exit-after-start");
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// What a run leaves in the instrument.
enum class Flash {
    package,         // updated: the package and the seal
    versionThree,    // the package with version 3 in its identity block (SWIFTPROBE), and the seal
    untouched,       // never erased or written
    eraseRefused,    // never written: the instrument refused the erase
    eraseUnanswered, // never written: the erase went unanswered, so nobody knows if it began
    unsealed,        // erased, not finished, no seal
    unplugged,       // erased, gone in the middle, no seal
};

struct RunCase {
    const char* name;
    std::string_view product; // a product under test ("dosemeter")
    std::vector<std::string> sim;
    std::vector<std::string> words;
    int exitCode;
    Flash flash;
    // An instrument in its application that refuses to switch never reaches its bootloader, and
    // is never sent back.
    bool reachesBootloader = true;

    // The write began and did not end: the bootloader stays for the next run.
    bool interrupted() const {
        return flash == Flash::eraseUnanswered || flash == Flash::unsealed ||
               flash == Flash::unplugged;
    }
    // Sent back to its application at the end.
    bool started() const { return reachesBootloader && !interrupted(); }

    std::vector<std::string> simWords() const { return simOptions(productUnderTest(product), sim); }
    // The updater's words: --yes and the row's own.
    std::vector<std::string> updaterWords() const {
        std::vector<std::string> all{"--yes"};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }
};

inline void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.product << " " << c.name;
}

inline std::string runCaseName(const ::testing::TestParamInfo<RunCase>& info) {
    return info.param.name;
}

inline const std::vector<RunCase> runCases{
    // The SWIFTPROBE on a pty.
    RunCase{"updated", "swiftprobe", {}, {}, 0, Flash::package},
    RunCase{"versionOverride", "swiftprobe", {}, {"-D", "VERSION=3"}, 0, Flash::versionThree},
    RunCase{"downgradeRefused", "swiftprobe", {"--min-version", "3.0"}, {}, 5, Flash::untouched},
    RunCase{"downgradeAllowed",
            "swiftprobe",
            {"--min-version", "3.0"},
            {"-DOWNGRADE"},
            0,
            Flash::package},
    RunCase{"bootloaderTooNew",
            "swiftprobe",
            {"--name", "SWIFTPROBEnetline 2.50"},
            {},
            4,
            Flash::untouched},
    RunCase{"failedBlock", "swiftprobe", {"--fault", "error@middle"}, {}, 1, Flash::unsealed},
    RunCase{
        "silentErase", "swiftprobe", {"--fault", "silence@erase"}, {}, 2, Flash::eraseUnanswered},
    // A sealed application whose identity block is in a layout nobody knows: its version, and its
    // minimum of 3.0, could not be read; that is no "no minimum".
    RunCase{"unknownLayoutRefused",
            "swiftprobe",
            {"--layout", "later", "--min-version", "3.0"},
            {},
            5,
            Flash::untouched},
    RunCase{"unknownLayoutDowngradeAllowed",
            "swiftprobe",
            {"--layout", "later", "--min-version", "3.0"},
            {"-DOWNGRADE"},
            0,
            Flash::package},

    // The TARVO Dosemeter, found in its application and switched into its bootloader.
    RunCase{"fromTheApplication", "dosemeter", {}, {}, 0, Flash::package},
    RunCase{"fromABlankBootloader", "dosemeter", {"--blank"}, {}, 0, Flash::package},
    RunCase{"applicationFoundByItsProbe", "dosemeter", {"--probe-only"}, {}, 0, Flash::package},
    RunCase{"locked", "dosemeter", {"--fault", "locked"}, {}, 3, Flash::untouched, false},
    RunCase{"downgradeRefused", "dosemeter", {"--min-version", "3.5"}, {}, 5, Flash::untouched},
    RunCase{"bootloaderTooOld", "dosemeter", {"--btl-version", "10500"}, {}, 4, Flash::untouched},
    RunCase{"failedBlock", "dosemeter", {"--fault", "error@middle"}, {}, 1, Flash::unsealed},
    RunCase{"checksumMismatch", "dosemeter", {"--fault", "checksum"}, {}, 1, Flash::unsealed},
    RunCase{"lostAcknowledgement", "dosemeter", {"--fault", "lost@100"}, {}, 2, Flash::unsealed},
    RunCase{"unplugged", "dosemeter", {"--fault", "unplug@middle"}, {}, 2, Flash::unplugged},

    // The TARVO Multimeter and mAs, with decoys beside them.
    RunCase{"multimeterUpdated", "multimeter", {}, {}, 0, Flash::package},
    RunCase{"masUpdated", "mas", {}, {}, 0, Flash::package},
    // Erased, as an update cut short leaves it: no firmware, so nothing to protect.
    RunCase{"blankMultimeterUpdated", "multimeter", {"--blank"}, {}, 0, Flash::package},
    RunCase{"downgradeRefused", "multimeter", {"--min-version", "3.0"}, {}, 5, Flash::untouched},
    RunCase{"downgradeAllowed", "mas", {"--min-version", "3.0"}, {"-DOWNGRADE"}, 0, Flash::package},
    // 250 and the Multimeter's 100 is past the package's 2.99; the mAs's 1.99 is below 2.00.
    RunCase{"bootloaderTooNew", "multimeter", {"--btl-version", "250"}, {}, 4, Flash::untouched},
    RunCase{"bootloaderTooOld", "mas", {"--btl-version", "199"}, {}, 4, Flash::untouched},
    RunCase{"locked", "multimeter", {"--fault", "locked"}, {}, 3, Flash::eraseRefused},
    RunCase{"dataError", "multimeter", {"--fault", "error@middle"}, {}, 1, Flash::unsealed},
    RunCase{"crcMismatch", "mas", {"--fault", "checksum"}, {}, 1, Flash::unsealed},
    RunCase{"lostStatus", "mas", {"--fault", "lost@middle"}, {}, 2, Flash::unsealed},
    RunCase{"unplugged", "multimeter", {"--fault", "unplug@middle"}, {}, 2, Flash::unplugged}};

// The rows of the given products' instruments, in the table's order; with `names`, only those.
inline std::vector<RunCase> runCasesOf(std::initializer_list<std::string_view> products,
                                       std::initializer_list<std::string_view> names = {}) {
    std::vector<RunCase> rows;
    for (const RunCase& c : runCases)
        if (std::find(products.begin(), products.end(), c.product) != products.end() &&
            (names.size() == 0 || std::find(names.begin(), names.end(), c.name) != names.end()))
            rows.push_back(c);
    if (names.size() != 0) {
        EXPECT_EQ(rows.size(), names.size());
    }
    return rows;
}

// The SWIFTPROBE package's version text: identity block at 0x104040, text at 0x120 in it, from
// region 0's start at 0x104000.
inline constexpr std::size_t versionTextOffset = 0x40 + 0x120;

// After the updater's `run` of `c`: ends the simulator (an instrument sent back to its
// application ends it by itself) and checks what the instrument holds and, beside a HID
// instrument, that the decoys were left alone.
inline void expectInstrumentLeft(const RunCase& c, SimProcess& sim, const RunResult& run) {
    const ProductUnderTest& product = productUnderTest(c.product);
    if (!c.started() || sim.wait(10000) == -1) sim.stop();

    const std::string summary = sim.summary();
    const Bytes flash = sim.flash();
    // The package as fwpkg reads it, every range whole.
    std::size_t dumped = sealText.size();
    for (const auto& range : product.dumped)
        dumped += range.second;
    ASSERT_EQ(updatedFlash(product).size(), dumped);
    if (product.transport == "USB HID") {
        EXPECT_TRUE(has(summary, "decoys: 0 bytes received")) << summary;
    }
    switch (c.flash) {
    case Flash::package:
        EXPECT_TRUE(holdsThePackage(sim, 0, product)) << summary;
        EXPECT_TRUE(has(summary, "result: updated")) << summary;
        break;
    case Flash::versionThree: {
        Bytes expected(updatedFlash(product).begin(), updatedFlash(product).end());
        const std::string text(expected.begin() + versionTextOffset,
                               expected.begin() + versionTextOffset + 16);
        ASSERT_EQ(text, "V002.000.000-371");
        expected[versionTextOffset + 3] = '3';
        EXPECT_TRUE(flash == expected) << summary;
        EXPECT_TRUE(has(run.out, "New firmware:     V3.0")) << run.out;
        break;
    }
    case Flash::untouched:
        EXPECT_TRUE(has(summary, "erase=0 write=0 ")) << summary;
        EXPECT_TRUE(has(summary, "result: unchanged")) << summary;
        break;
    case Flash::eraseRefused:
    case Flash::eraseUnanswered:
        EXPECT_TRUE(has(summary, " write=0 ")) << summary;
        EXPECT_TRUE(has(summary, "result: unchanged")) << summary;
        break;
    case Flash::unsealed:
    case Flash::unplugged:
        EXPECT_TRUE(tail(flash) == erasedSeal) << summary;
        EXPECT_TRUE(has(summary, " finish=0 ")) << summary;
        EXPECT_FALSE(has(summary, "seal: 0x87654321")) << summary;
        EXPECT_TRUE(
            has(summary, c.flash == Flash::unsealed ? "result: incomplete" : "result: unplugged"))
            << summary;
        break;
    }
    EXPECT_EQ(has(summary, "started: yes"), c.started()) << summary;
}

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

} // namespace fwup::test
