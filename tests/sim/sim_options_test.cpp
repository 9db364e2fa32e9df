/*
 * Checks parseOptions, which fills a SimOptions from command-line arguments and returns an empty
 * string on success or a message otherwise. Also checks usageText. The tests cover the defaults
 * with no arguments and a long command line that mixes the separate-value and --option=value
 * forms. They also cover arguments that must be refused, how the bootloader version follows from
 * the name, and that the help text lists each fault kind.
 */
#include "instrument-sim/sim_options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup::sim {
namespace {

// Lets tests pass arguments as a brace list, which becomes the vector parseOptions takes.
std::string parse(std::vector<std::string_view> args, SimOptions& options) {
    return parseOptions(args, options);
}

TEST(SimOptions, DefaultsDescribeTheShippedInstrument) {
    SimOptions options;
    ASSERT_EQ(parse({}, options), "");
    EXPECT_EQ(options.identity.name, "SWIFTPROBEnetline 1.20");
    EXPECT_EQ(options.identity.version, 120);
    EXPECT_EQ(options.region0.start, 0x104000u);
    EXPECT_EQ(options.region0.length, 0x7BFFCu);
    // Region 1 is empty by default.
    EXPECT_EQ(options.region1.length, 0u);
    EXPECT_EQ(options.application.layout, IdentityLayout::current);
    EXPECT_FALSE(options.blank);
    EXPECT_TRUE(options.faults.faults().empty());
}

TEST(SimOptions, ReadsAFullCommandLine) {
    SimOptions options;
    ASSERT_EQ(parse({"--link",
                     "/tmp/x",
                     "--summary=/tmp/s",
                     "--dump",
                     "/tmp/d",
                     "--pace",
                     "--exit-after-start",
                     "--name",
                     "SWIFTPROBE 1.2",
                     "--region1",
                     "0x200000:0x10000",
                     "--layout",
                     "com",
                     "--app-version",
                     "2.1rc3.45",
                     "--min-version",
                     "1.2",
                     "--config",
                     "0102A0FF",
                     "--fault",
                     "lost@3",
                     "--fault=locked",
                     "--blocks",
                     "10",
                     "--flash",
                     "/tmp/f",
                     "--cut-at",
                     "block:7",
                     "--hold-at=finish"},
                    options),
              "");
    EXPECT_EQ(options.linkPath, "/tmp/x");
    EXPECT_EQ(options.summaryPath, "/tmp/s");
    EXPECT_EQ(options.dumpPath, "/tmp/d");
    EXPECT_TRUE(options.pace && options.exitAfterStart);
    // The name "SWIFTPROBE 1.2" sets the bootloader version to 102 because no --btl-version is
    // given.
    EXPECT_EQ(options.identity.version, 102);
    EXPECT_EQ(options.region1.start, 0x200000u);
    EXPECT_EQ(options.region1.length, 0x10000u);
    EXPECT_EQ(options.application.layout, IdentityLayout::com);
    // "2.1rc3.45" stores the rc number negated as the revision (-3) and 45 as the build.
    EXPECT_EQ(options.application.version.revision, -3);
    EXPECT_EQ(options.application.version.build, 45);
    EXPECT_EQ(options.application.minSubversion, 2);
    // --config reads hex digit pairs in order, so 0102A0FF becomes 1, 2, 0xA0, 0xFF.
    EXPECT_EQ(options.application.config, (std::array<std::uint8_t, 4>{1, 2, 0xA0, 0xFF}));
    EXPECT_EQ(options.flashPath, "/tmp/f");
    // Faults keep command-line order, and --cut-at and --hold-at add to the same list. "lost@3"
    // sets block 3, bare "locked" applies always, "block:7" becomes a power cut at block 7, and
    // "finish" becomes a hold on command 3.
    const std::vector<Fault>& faults = options.faults.faults();
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(faults[0].block, 3u);
    EXPECT_EQ(faults[1].place, FaultPlace::always);
    EXPECT_EQ(faults[2].kind, FaultKind::powerCut);
    EXPECT_EQ(faults[2].block, 7u);
    EXPECT_EQ(faults[3].kind, FaultKind::hold);
    EXPECT_EQ(faults[3].command, 3);
}

TEST(SimOptions, RefusesWhatItCannotUse) {
    // Each argument list is parsed on fresh options and must be refused on its own. Refused inputs
    // include a missing value, a value on a flag, unknown layouts and fault kinds, version strings
    // with too few parts or rc0, a 2-byte config, a zero region length, block or fault position, a
    // region 1 at the seal word, a bootloader version of 70000, and fault places a kind does not
    // accept.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--bogus"},
        {"--link"},
        {"--pace=1"},
        {"--layout", "newest"},
        {"--app-version", "1.5.0"},
        {"--app-version", "1.5rc0.1"},
        {"--min-version", "1"},
        {"--config", "0102"},
        {"--region0", "0x104000"},
        {"--region0", "0x104000:0"},
        {"--region1", "0x17FFFC:0x10"},
        {"--btl-version", "70000"},
        {"--blocks", "0"},
        {"--fault", "gremlin"},
        {"--fault", "lost@"},
        {"--fault", "lost@0"},
        {"--fault", "lost@nowhere"},
        {"--fault", "locked@first"},
        {"--fault", "checksum@3"},
        {"--fault", "error@erase"},
        {"--fault", "error=0"},
        {"--fault", "lost=2"},
        {"--flash"},
        {"--flash", ""},
        {"--cut-at", "middle"},
        {"--hold-at", "block:0"},
        {"--fault", "cut@erase"},
    };
    for (const auto& args : bad) {
        SimOptions options;
        EXPECT_NE(parse(args, options), "") << args.front() << " " << args.back();
    }
}

TEST(SimOptions, BootloaderVersionComesFromTheNameUnlessGiven) {
    struct Case {
        std::vector<std::string_view> args;
        std::uint16_t version;
    };
    // The version is the name's trailing number as major × 100 + minor, so "1.20" gives 120 and
    // "1.2" gives 102. With no number it is 100. --btl-version overrides it and is accepted in
    // hex.
    const Case cases[] = {
        {{"--name", "SWIFTPROBEnetline 1.20"}, 120},
        {{"--name", "SWIFTPROBE 1.2"}, 102},
        {{"--name", "SWIFTPROBE"}, 100},
        {{"--name", "SWIFTPROBE 1.20", "--btl-version", "0x99"}, 0x99},
    };
    for (const Case& c : cases) {
        SimOptions options;
        ASSERT_EQ(parse(c.args, options), "");
        EXPECT_EQ(options.identity.version, c.version) << c.args[1];
    }
}

TEST(SimOptions, HelpDocumentsEveryFaultKind) {
    const std::string help = usageText();
    // Each kind must start a help line indented by two spaces.
    for (const char* kind : {"lost", "corrupt", "silence", "error", "unplug", "locked", "checksum"})
        EXPECT_NE(help.find(std::string("\n  ") + kind), std::string::npos) << kind;
}

} // namespace
} // namespace fwup::sim
