// The RS driver's job thread through the job exchange, against the instrument simulator on a
// pty: whole updates and a matrix of faults.
#include "driver/report_result.h"
#include "driver/rs_driver.h"
#include "family/swiftprobe_family.h"
#include "image/firmware_image.h"
#include "job/job_exchange.h"
#include "link/device_directory.h"
#include "link/serial_port.h"
#include "platform/resources.h"
#include "support/sim_process.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup {
namespace {

// Start and length of the flash region the package fills. The simulator's flash dump is this
// region followed by four seal bytes.
constexpr std::uint32_t region0 = 0x104000;
constexpr std::uint32_t region0Length = 0x7BFFC;
// The seal the tests expect in the four bytes after the region once an update has been programmed
// and verified.
const std::vector<std::uint8_t> sealMarker{0x21, 0x43, 0x65, 0x87};

// The bytes the instrument should hold after an update with `words`: the package as the
// loader rewrites it, 0xFF where it has no data.
std::vector<std::uint8_t> expectedFlash(const std::vector<std::string>& words) {
    SwiftprobeFamily family;
    // Forwards descriptor reads and writes to the family, so the package is loaded with the same
    // identity-block handling that the driver uses, -D overrides included.
    class Codec final : public DescriptorCodec {
    public:
        explicit Codec(const SwiftprobeFamily& f) : f_(f) {}
        int readImageDescriptor(FirmwareImage& i, ImageDescriptor& d, int m) const override {
            return f_.readImageDescriptor(i, d, m);
        }
        int writeImageDescriptor(FirmwareImage& i, const ImageDescriptor& d) const override {
            return f_.writeImageDescriptor(i, d);
        }

    private:
        const SwiftprobeFamily& f_;
    } codec(family);
    PackageState state;
    auto image = loadFirmwarePackage(productResources(), words, &codec, state);
    // When the package does not load, the buffer is returned as all zeros.
    std::vector<std::uint8_t> bytes(region0Length);
    if (image) image->readFilled(region0, region0Length, bytes.data());
    return bytes;
}

// The results of one runUpdate. A field keeps its default when the run stops before that step, so
// -1 marks a step that never ran.
struct Update {
    int connected = -1; // outcome of waiting for the target
    int outcome = -1;   // outcome of the chained update
    int result = 0;     // the job's result code
    std::uint32_t value1 = 0;
    int started = -1;         // outcome of starting the application
    ImageDescriptor before{}; // what was identified before the update
};

// One run of the job thread: wait for the target, the chained update, start the application.
Update runUpdate(const std::string& port, std::vector<std::string> words = {}) {
    Update u;
    UpdateJob job;
    PackageState package;
    Notices notices;
    DeviceDirectory devices;
    // The words are command words, such as -D overrides, passed into the driver's context.
    DriverContext context{productResources(), std::move(words), job, package, notices, devices};
    RsDriver driver(context);
    std::string problem;
    driver.usePort(port, problem);
    JobExchange exchange(job, package, &driver);
    if (exchange.startJobThread() != 0) return u;
    u.connected = exchange.waitConnected();
    // Read before any update step and even when the wait failed, so it holds what was identified
    // when the target connected.
    u.before = package.currentDescriptor.get();
    if (u.connected != 0) return u;

    JobProgress progress;
    // The chained job is polled until its phase reaches 0 or an outcome other than 0 comes back.
    // The job's result code and value1 are then read from the shared job record.
    u.outcome = exchange.startUpdate(&progress);
    while (u.outcome == 0 && progress.phase != 0)
        u.outcome = exchange.pollUpdate(&progress);
    u.result = job.jobResult.load();
    u.value1 = job.value1.load();
    // The application is started even after a failed update, so started records that attempt as
    // well.
    u.started = exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();
    return u;
}

// The four bytes after the region in a flash dump, or none when the dump is shorter than region
// and seal.
std::vector<std::uint8_t> sealOf(const std::vector<std::uint8_t>& flash) {
    if (flash.size() < region0Length + 4) return {};
    return {flash.begin() + region0Length, flash.begin() + region0Length + 4};
}

TEST(RsUpdate, ProgramsVerifiesSealsAndStartsTheApplication) {
    test::SimProcess sim({"--app-version", "1.5.0.200", "--min-version", "1.0"});
    ASSERT_FALSE(sim.port().empty());
    const Update u = runUpdate(sim.port());
    EXPECT_EQ(u.connected, 0);
    EXPECT_STREQ(u.before.targetName, "SWIFTPROBEnetline 1.20");
    EXPECT_EQ(u.before.bootloaderVersion, 120);
    EXPECT_EQ(u.before.targetVersion, 1);
    EXPECT_EQ(u.before.targetSubversion, 5);
    EXPECT_EQ(u.before.targetBuild, 200);
    EXPECT_EQ(u.before.version, 2);
    EXPECT_EQ(u.before.build, 371);
    EXPECT_EQ(u.outcome, 0);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.started, 0);
    ASSERT_EQ(sim.stop(), 0);

    const std::vector<std::uint8_t> flash = sim.flash();
    ASSERT_EQ(flash.size(), region0Length + 4);
    // Only the region is compared here; the seal is checked on its own below.
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + region0Length, expectedFlash({}).begin()))
        << "the instrument holds exactly the package";
    EXPECT_EQ(sealOf(flash), sealMarker);
    EXPECT_NE(sim.summary().find("started: yes"), std::string::npos) << sim.summary();
}

TEST(RsUpdate, OverridesRewriteTheIdentityBlockThatIsProgrammed) {
    test::SimProcess sim({});
    ASSERT_FALSE(sim.port().empty());
    // VERSION=3 and BUILD=12 show up in the descriptor read after connecting and in the programmed
    // identity block.
    const std::vector<std::string> words{"-D", "VERSION=3", "-D", "BUILD=12"};
    const Update u = runUpdate(sim.port(), words);
    EXPECT_EQ(u.outcome, 0);
    EXPECT_EQ(u.before.version, 3);
    EXPECT_EQ(u.before.build, 12);
    ASSERT_EQ(sim.stop(), 0);
    const std::vector<std::uint8_t> flash = sim.flash();
    ASSERT_EQ(flash.size(), region0Length + 4);
    const std::vector<std::uint8_t> expected = expectedFlash(words);
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + region0Length, expected.begin()));
    // The version text starts 0x120 bytes into the block at 0x40. Taking c_str() of the 16 bytes
    // cuts them at any zero byte, and for version 3 build 12 they read V003.000.000-012.
    const char* versionText = reinterpret_cast<const char*>(&flash[0x40 + 0x120]);
    EXPECT_EQ(std::string(versionText, 16).c_str(), std::string("V003.000.000-012"));
}

struct FaultCase {
    const char* fault;
    int result;          // the chained job's result code
    int outcome;         // its class
    bool mayKeepOldSeal; // the fault struck before the erase took effect
};

class RsFaults : public ::testing::TestWithParam<FaultCase> {};

// The seal is checked only when the simulator produced a flash dump and the fault struck after the
// erase took effect; an earlier fault may leave the old seal in place.
TEST_P(RsFaults, EndTheUpdateWithTheirCodeAndNeverSeal) {
    const FaultCase& c = GetParam();
    test::SimProcess sim({"--fault", c.fault});
    ASSERT_FALSE(sim.port().empty());
    const Update u = runUpdate(sim.port());
    ASSERT_EQ(u.connected, 0);
    EXPECT_EQ(u.result, c.result) << c.fault;
    EXPECT_EQ(u.outcome, c.outcome) << c.fault;
    sim.stop();
    const std::vector<std::uint8_t> flash = sim.flash();
    if (!c.mayKeepOldSeal && !flash.empty()) {
        EXPECT_NE(sealOf(flash), sealMarker) << c.fault;
    }
}

// Each fault string is passed to the simulator's --fault option, most as kind@moment. Outcome 2
// goes with answers that never came or could not be read (noAnswer). Outcome 1 goes with an error
// code the instrument sent, a checksum mismatch or a region that was not blank.
INSTANTIATE_TEST_SUITE_P(Matrix, RsFaults,
                         ::testing::Values(FaultCase{"silence@erase", result::noAnswer, 2, true},
                                           FaultCase{"corrupt@erase", result::noAnswer, 2, true},
                                           FaultCase{"lost@first", result::noAnswer, 2, false},
                                           FaultCase{"corrupt@first", result::noAnswer, 2, false},
                                           FaultCase{"error@first", 2, 1, false},
                                           FaultCase{"error=3@middle", 3, 1, false},
                                           FaultCase{"silence@middle", result::noAnswer, 2, false},
                                           FaultCase{"error@last", 2, 1, false},
                                           FaultCase{"lost@checksum", result::noAnswer, 2, false},
                                           FaultCase{"checksum", result::checksumMismatch, 1,
                                                     false},
                                           FaultCase{"silence@finish", result::noAnswer, 2, false},
                                           FaultCase{"locked", result::notBlank, 1, true},
                                           FaultCase{"unplug@middle", result::noAnswer, 2, false}),
                         [](const auto& info) {
                             // A gtest parameter name may hold only letters, digits and
                             // underscores, so "error=3@middle" becomes "error_3_middle".
                             std::string name = info.param.fault;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(RsUpdate, AFaultAtIdentifyIsRetriedAndTheUpdateSucceeds) {
    // A broken answer, to the bootloader's identify or to a read of its seal or identity block,
    // fails that identification; the next one succeeds with the versions.
    for (const char* fault :
         {"silence@identify", "corrupt@identify", "lost@read", "corrupt@read"}) {
        // Each fault gets a fresh simulator and a whole run. The asserted versions show that the
        // identification that followed the broken one supplied them.
        test::SimProcess sim({"--fault", fault});
        ASSERT_FALSE(sim.port().empty());
        const Update u = runUpdate(sim.port());
        EXPECT_EQ(u.connected, 0) << fault;
        EXPECT_EQ(u.outcome, 0) << fault;
        EXPECT_EQ(u.before.targetVersion, 1) << fault;
        EXPECT_EQ(u.before.versionMin, 1) << fault;
    }
}

// A garbled answer while the minimum version is read must not pass for "no minimum": the
// downgrade is refused all the same, and nothing is erased.
TEST(RsUpdate, AGarbledMinimumNeverLetsADowngradeThrough) {
    // With a minimum of 3.0, the package's version 2 is a downgrade. The minimum must still come
    // out as 3 despite the broken read, and the summary must show no erase and no write.
    for (const char* fault : {"corrupt@read", "lost@read"}) {
        test::SimProcess sim({"--min-version", "3.0", "--fault", fault});
        ASSERT_FALSE(sim.port().empty());
        const Update u = runUpdate(sim.port());
        EXPECT_EQ(u.connected, 0) << fault;
        EXPECT_EQ(u.outcome, outcome::downgrade) << fault;
        EXPECT_EQ(u.before.versionMin, 3) << fault;
        sim.stop();
        EXPECT_NE(sim.summary().find("erase=0 write=0"), std::string::npos) << sim.summary();
    }
}

} // namespace
} // namespace fwup
