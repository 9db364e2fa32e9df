// The RS driver's job loop on its own: what each job code does on an open and on a closed port,
// cancels and stops. Requests go through the job exchange; the instrument is the simulator.
#include "driver/rs_driver.h"
#include "job/job_exchange.h"
#include "link/device_directory.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace fwup {
namespace {

// The RS driver on one port with the objects it works with.
struct RsRig {
    explicit RsRig(const std::string& port) {
        std::string problem;
        driver.usePort(port, problem);
    }
    ~RsRig() { exchange.stopJobThread(); }

    UpdateJob job;
    PackageState package;
    Notices notices;
    DeviceDirectory devices;
    DriverContext context{productResources(), {}, job, package, notices, devices};
    RsDriver driver{context};
    JobExchange exchange{job, package, &driver};
};

TEST(RsDriverJobs, TableOnAnOpenPort) {
    test::SimProcess sim({});
    ASSERT_FALSE(sim.port().empty());
    RsRig rig(sim.port());
    ASSERT_EQ(rig.exchange.startJobThread(), 0);
    EXPECT_EQ(rig.driver.getLinkMode(), 1);
    ASSERT_EQ(rig.exchange.waitConnected(), outcome::success);
    EXPECT_EQ(rig.driver.isTargetConnected(), 1);

    struct Row {
        int code;
        int result;
    };
    // 4: the flash holds the old application, so the blank check finds it; 6: an RS instrument
    // is always in its bootloader; everything else is no job.
    for (const Row row : {Row{4, result::notBlank}, Row{6, 0}, Row{8, -1}, Row{9, -1}, Row{10, -1},
                          Row{13, -1}, Row{200, -1}}) {
        std::uint32_t value1 = 0;
        EXPECT_EQ(rig.exchange.runJob(row.code, 0, &value1, nullptr), row.result)
            << "job " << row.code;
        if (row.code == 4) {
            EXPECT_EQ(value1, 0x104000u);
        }
    }
    // Erase without chaining erases and stops there.
    EXPECT_EQ(rig.exchange.runJob(job::erase, 0, nullptr, nullptr), 0);
    EXPECT_EQ(rig.exchange.runJob(job::blankCheck, 0, nullptr, nullptr), 0);
    rig.exchange.stopJobThread();
    sim.stop();
    EXPECT_NE(sim.summary().find("erase=1 write=0"), std::string::npos) << sim.summary();
}

// A USB adapter pulled and plugged back is a new device at the same path: the port that hung up
// is closed, and the instrument is identified again through that path once it is back.
TEST(RsDriverJobs, APortThatHungUpIsOpenedAgainAtItsPath) {
    const test::ScratchDir dir;
    const std::string link = dir.file("ttyUSB0");
    auto before = std::make_unique<test::SimProcess>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(before->port().empty());
    RsRig rig(link);
    ASSERT_EQ(rig.exchange.startJobThread(), 0);
    ASSERT_EQ(rig.exchange.waitConnected(), outcome::success);
    before.reset(); // pulled: the line hangs up
    EXPECT_EQ(rig.exchange.waitDisconnected(), outcome::success);
    EXPECT_EQ(rig.driver.getLinkMode(), 0);

    const test::SimProcess after({"--link", link});
    ASSERT_FALSE(after.port().empty());
    auto back = std::async(std::launch::async, [&] { return rig.exchange.waitConnected(); });
    if (back.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        rig.driver.cancelJob();
    EXPECT_EQ(back.get(), outcome::success);
    EXPECT_EQ(rig.driver.getLinkMode(), 1);
}

TEST(RsDriverJobs, OnAClosedPortJobsEndAtOnceAndWaitsWait) {
    RsRig rig("/nonexistent/fwup-port");
    ASSERT_EQ(rig.exchange.startJobThread(), 0);
    EXPECT_EQ(rig.driver.getLinkMode(), 0);
    for (int code : {1, 2, 3, 4, 5, 6, 7, 9}) {
        const std::uint32_t t0 = tickCount();
        EXPECT_EQ(rig.exchange.runJob(code, 0, nullptr, nullptr), -1) << "job " << code;
        EXPECT_LT(tickCount() - t0, 5000u) << "job " << code; // a pass, not a time-out
    }
    // Nobody is there: job 12 ends at once, job 11 waits until cancelled.
    EXPECT_EQ(rig.exchange.runJob(job::waitDisconnected, 0, nullptr, nullptr), 0);
    auto wait = std::async(std::launch::async, [&] { return rig.exchange.waitConnected(); });
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    rig.driver.cancelJob();
    EXPECT_EQ(wait.get(), outcome::failure);
    EXPECT_EQ(rig.job.cancelFlag.load(), 0);
}

TEST(RsDriverJobs, CancelWhileIdleDoesNothing) {
    RsRig rig("/nonexistent/fwup-port");
    ASSERT_EQ(rig.exchange.startJobThread(), 0);
    rig.driver.cancelJob();
    EXPECT_EQ(rig.job.cancelFlag.load(), 0);
    EXPECT_EQ(rig.job.jobCode.load(), 0);
    // The next request is not touched by it.
    EXPECT_EQ(rig.exchange.runJob(job::waitDisconnected, 0, nullptr, nullptr), 0);
}

TEST(RsDriverJobs, StopWhileAJobIsPendingEndsItAndTheThread) {
    RsRig rig("/nonexistent/fwup-port");
    ASSERT_EQ(rig.exchange.startJobThread(), 0);
    auto wait = std::async(std::launch::async, [&] { return rig.exchange.waitConnected(); });
    while (rig.job.jobCode.load() == 0)
        sleepMs(1);
    rig.exchange.stopJobThread();
    EXPECT_EQ(wait.get(), outcome::failure);
    EXPECT_EQ(rig.job.jobCode.load(), 0);
    EXPECT_EQ(rig.job.stopFlag.load(), 0);
    EXPECT_FALSE(rig.driver.currentLink()) << "the port table is emptied at the end";
}

} // namespace
} // namespace fwup
