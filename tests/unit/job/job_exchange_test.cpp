#include "job/job_exchange.h"
#include "scripted_driver.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <system_error>
#include <thread>
#include <vector>

namespace fwup {
namespace {

using test::DriverBench;
using test::eventually;
using test::ScriptedDriver;
using test::ScriptedReply;

class JobExchangeTest : public ::testing::Test {
protected:
    DriverBench bench;
    ScriptedDriver driver{bench.context};
    JobExchange exchange{bench.job, bench.package, &driver};

    // What two successful identifications that agree leave: the target's fields stand.
    void identified(const ImageDescriptor& d = {}) {
        bench.package.currentDescriptor.setIdentification(d, true);
        bench.package.currentDescriptor.setIdentification(d, true);
    }

    // Polls until the phase changes or the job ends; a slow machine may need more than one
    // look, each of which answers after about a second at the latest.
    int pollForChange(JobProgress& progress, std::uint32_t* v1 = nullptr,
                      std::uint32_t* v2 = nullptr) {
        const std::uint8_t before = progress.phase;
        int r = 0;
        for (int i = 0; i < 30 && r == 0 && progress.phase == before; ++i)
            r = exchange.pollJob(&progress, v1, v2);
        return r;
    }
};

TEST_F(JobExchangeTest, ChainedUpdateShowsEachPhaseAndItsProgress) {
    driver.reply(2, {.doneCount = 50'000'000, .totalCount = 100'000'000});
    ASSERT_EQ(exchange.startJobThread(), 0);
    identified();

    JobProgress progress;
    ASSERT_EQ(exchange.startUpdate(&progress), outcome::success);
    EXPECT_EQ(progress.phase, 1);
    EXPECT_EQ(progress.percent, 0); // totalCount 0: no percentage yet

    // Nothing changes while erase has no permit: the look ends by itself, still running.
    const std::uint32_t t0 = tickCount();
    EXPECT_EQ(exchange.pollJob(&progress, nullptr, nullptr), 0);
    EXPECT_LT(tickCount() - t0, 5000u);
    EXPECT_EQ(progress.phase, 1);

    std::vector<int> phases;
    std::uint32_t v1 = 1;
    std::uint32_t v2 = 1;
    int result = 0;
    for (int step = 0; step < 4; ++step) {
        driver.allow(1);
        result = pollForChange(progress, &v1, &v2);
        phases.push_back(progress.phase);
        if (progress.phase == 2) {
            EXPECT_EQ(progress.percent, 50);
        }
    }
    EXPECT_EQ(phases, (std::vector<int>{2, 5, 3, 0}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(v1, 0u);
    EXPECT_EQ(v2, 0u);

    // An ended job answers at once with its result.
    EXPECT_EQ(exchange.pollJob(&progress, nullptr, nullptr), 0);
    EXPECT_EQ(progress.phase, 0);
}

TEST_F(JobExchangeTest, FailedVerifyEndsTheChainWithItsValues) {
    driver.reply(5, {.result = -6, .value1 = 0x104000, .value2 = 0xD278});
    driver.allowAll();
    ASSERT_EQ(exchange.startJobThread(), 0);
    identified();

    JobProgress progress;
    ASSERT_EQ(exchange.startUpdate(&progress), outcome::success);
    int outcomeSeen = outcome::success;
    for (int i = 0; i < 60 && progress.phase != 0; ++i)
        outcomeSeen = exchange.pollUpdate(&progress);
    EXPECT_EQ(progress.phase, 0);
    EXPECT_EQ(outcomeSeen, outcome::failure);

    std::uint32_t v1 = 0;
    std::uint32_t v2 = 0;
    EXPECT_EQ(exchange.runJob(0, 0, &v1, &v2), -6); // code 0 only reads back
    EXPECT_EQ(v1, 0x104000u);
    EXPECT_EQ(v2, 0xD278u);
}

TEST_F(JobExchangeTest, RunJobWaitsForTheResultAndStepsClassifyIt) {
    driver.reply(7, {.result = 2, .value1 = 0x104000, .value2 = 0x7F});
    driver.reply(6, {.result = -7});
    driver.allowAll();
    ASSERT_EQ(exchange.startJobThread(), 0);

    std::uint32_t v1 = 0;
    std::uint32_t v2 = 0;
    EXPECT_EQ(exchange.runJob(7, 0, &v1, &v2), 2);
    EXPECT_EQ(v1, 0x104000u);
    EXPECT_EQ(v2, 0x7Fu);
    EXPECT_EQ(exchange.runJob(7, 0, nullptr, nullptr), 2); // outputs may be absent

    EXPECT_EQ(exchange.waitConnected(), outcome::success);
    EXPECT_EQ(exchange.waitDisconnected(), outcome::success);
    EXPECT_EQ(exchange.runJobStep(6), outcome::targetLocked);
    EXPECT_EQ(exchange.runJobStep(9), outcome::failure); // unknown job: -1
}

TEST_F(JobExchangeTest, PendingJobIsNeverOverwritten) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    JobProgress progress;
    ASSERT_EQ(exchange.startUpdateJob(&progress), 0);

    EXPECT_EQ(exchange.runJob(11, 0, nullptr, nullptr), -1);
    EXPECT_EQ(exchange.startUpdateJob(&progress), -1);
    EXPECT_EQ(exchange.waitConnected(), outcome::failure);
    EXPECT_EQ(bench.job.jobCode.load(), 1);
    EXPECT_EQ(bench.job.chainFlag.load(), 1);
    EXPECT_EQ(exchange.pollJob(nullptr, nullptr, nullptr), -1);
}

TEST_F(JobExchangeTest, PercentageNeverPassesAHundred) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    // Counts caught between two writes of the job thread: 300 % must not wrap to 44 %.
    bench.job.totalCount = 100;
    bench.job.doneCount = 300;
    JobProgress progress;
    ASSERT_EQ(exchange.startUpdateJob(&progress), 0);
    EXPECT_EQ(progress.percent, 100);
}

TEST_F(JobExchangeTest, SecondRequesterIsRefusedWhileTheFirstWaits) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    int first = 99;
    std::thread requester([&] { first = exchange.runJob(11, 0, nullptr, nullptr); });
    ASSERT_TRUE(eventually([&] { return bench.job.jobCode.load() == 11; }));

    JobProgress progress;
    EXPECT_EQ(exchange.runJob(7, 0, nullptr, nullptr), -1);
    EXPECT_EQ(exchange.startUpdateJob(&progress), -1);
    EXPECT_EQ(exchange.pollJob(&progress, nullptr, nullptr), -1);
    EXPECT_EQ(bench.job.jobCode.load(), 11);
    EXPECT_EQ(bench.job.chainFlag.load(), 0);

    driver.allow(1);
    requester.join();
    EXPECT_EQ(first, 0);
}

TEST_F(JobExchangeTest, CancelEndsAWaitingJobAsFailure) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    int seen = -99;
    std::thread requester([&] { seen = exchange.waitConnected(); });
    ASSERT_TRUE(eventually([&] { return bench.job.jobCode.load() != 0; }));
    driver.cancelJob();
    requester.join();

    EXPECT_EQ(seen, outcome::failure);
    EXPECT_EQ(bench.job.jobResult.load(), -1);
    EXPECT_EQ(bench.job.jobCode.load(), 0);
    EXPECT_EQ(bench.job.cancelFlag.load(), 0);
}

// A cancel cuts no transfer of a step that writes the flash: an erase or a finish ends when its
// answer comes, the program step at its next block boundary, and then the job ends as cancelled.
// The transfers of the other steps are aborted at once.
TEST_F(JobExchangeTest, ACancelLetsAStepThatWritesTheFlashEnd) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    for (const int code : {job::erase, job::program, job::finish, job::blankCheck, job::verify,
                           job::enterBootloader}) {
        SCOPED_TRACE(code);
        driver.aborts = 0;
        int result = 0;
        std::thread requester([&] { result = exchange.runJob(code, 0, nullptr, nullptr); });
        ASSERT_TRUE(eventually([&] { return driver.stepRunning.load() == code; }));
        std::thread canceller([&] { driver.cancelJob(); });
        if (code == job::erase || code == job::finish) {
            // Still waiting for its answer once the cancel has come; the answer comes, and still
            // the job is cancelled. (The other steps end, and the flag is taken, at once.)
            EXPECT_TRUE(eventually([&] { return bench.job.cancelFlag.load() != 0; }));
            EXPECT_EQ(bench.job.jobCode.load(), code);
            driver.allow(1);
        }
        canceller.join();
        requester.join();
        EXPECT_EQ(result, result::cancelled);
        EXPECT_EQ(driver.aborts.load() == 0, job::writesFlash(code));
    }
}

// A cancel that has come before a step begins starts no step: nothing more is erased or written
// after the one under way.
TEST_F(JobExchangeTest, ACancelBeforeAStepStartsNone) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    identified();
    driver.cancelBefore = job::program;
    driver.allow(1); // the erase
    JobProgress progress;
    ASSERT_EQ(exchange.startUpdate(&progress), outcome::success);
    int r = 0;
    for (int i = 0; i < 30 && r == 0 && progress.phase != 0; ++i)
        r = exchange.pollJob(&progress, nullptr, nullptr);
    EXPECT_EQ(r, result::cancelled);
    EXPECT_EQ(driver.lastStep.load(), job::erase);
    EXPECT_EQ(bench.job.cancelFlag.load(), 0);
}

// A target that left and was replaced at once (an instrument restarting into its bootloader)
// still ends a wait for it to go, though a target answers in every pass; a wait for one to come
// is not ended by it.
TEST_F(JobExchangeTest, ADepartureEndsAWaitForTheTargetToGo) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    int gone = -99;
    std::thread requester([&] { gone = exchange.waitDisconnected(); });
    // Without permits every pass finds the target still there.
    ASSERT_TRUE(eventually([&] { return driver.waitPasses.load() >= 3; }));
    EXPECT_EQ(bench.job.jobCode.load(), job::waitDisconnected);
    driver.departed = true;
    requester.join();
    EXPECT_EQ(gone, outcome::success);

    driver.departed = true; // taken by the next wait, which it does not end
    std::thread waiting([&] { gone = exchange.waitConnected(); });
    ASSERT_TRUE(eventually([&] { return !driver.departed.load(); }));
    EXPECT_EQ(bench.job.jobCode.load(), job::waitConnected);
    driver.allow(1);
    waiting.join();
    EXPECT_EQ(gone, outcome::success);
}

// The pause between two passes waits for nothing the loop could learn sooner: a request, a cancel
// and a stop each end it. The pause here is ten minutes; each of them is over within the bound.
TEST_F(JobExchangeTest, APauseEndsForARequestACancelAndAStop) {
    driver.pauseMs = 600000;
    driver.reply(job::blankCheck, {.result = 0, .value1 = 7});
    ASSERT_EQ(exchange.startJobThread(), 0);
    // The idle pass has identified the target: the next identification is ten minutes away.
    ASSERT_TRUE(eventually([&] { return driver.identifications.load() >= 1; }));

    // A request, and one more after it: each step runs as soon as it is asked for.
    std::atomic<int> ended{0};
    driver.allowAll();
    std::thread requester([&] {
        for (int i = 0; i < 2; ++i) {
            std::uint32_t v1 = 0;
            if (exchange.runJob(job::blankCheck, 0, &v1, nullptr) == 0 && v1 == 7) ended++;
        }
    });
    EXPECT_TRUE(eventually([&] { return ended.load() == 2; }));
    requester.join();

    // A cancel ends a wait for the target (between its identifications a wait stands).
    std::atomic<int> waited{-99};
    std::thread waiting([&] { waited = exchange.waitDisconnected(); });
    ASSERT_TRUE(eventually([&] { return bench.job.jobCode.load() == job::waitDisconnected; }));
    std::thread canceller([&] { driver.cancelJob(); });
    EXPECT_TRUE(eventually([&] { return waited.load() != -99; }));
    canceller.join();
    waiting.join();
    EXPECT_EQ(waited.load(), outcome::failure);

    // A stop ends the loop.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        exchange.stopJobThread();
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_TRUE(driver.stoppedCleanly.load());
    EXPECT_EQ(driver.identifications.load(), 1) << "the target was identified before its time";
}

// The link's cadence holds however often passes are woken: the target is identified no sooner
// than a pause after it was last talked to, and on a paced link (a running application) no step
// runs sooner either. A step asked for on a link that is not paced waits for nothing.
TEST_F(JobExchangeTest, TheTargetIsTalkedToNoMoreOftenThanOncePerPause) {
    constexpr auto pause = std::chrono::milliseconds(120);
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "not paced");
        DriverBench bench;
        ScriptedDriver driver{bench.context};
        JobExchange exchange{bench.job, bench.package, &driver};
        driver.pauseMs = static_cast<unsigned>(pause.count());
        driver.paced = paced;
        ASSERT_EQ(exchange.startJobThread(), 0);
        // Requests one after the other, and a wait for the target between them, whose
        // identifications end it.
        for (int i = 0; i < 4; ++i) {
            driver.allow(1);
            EXPECT_EQ(exchange.runJob(job::blankCheck, 0, nullptr, nullptr), 0);
            driver.allow(1);
            EXPECT_EQ(exchange.waitConnected(), outcome::success);
        }
        const int before = driver.identifications.load();
        ASSERT_TRUE(eventually([&] { return driver.identifications.load() >= before + 2; }));
        exchange.stopJobThread();

        const std::vector<ScriptedDriver::Talk> talks = driver.talks();
        ASSERT_GE(talks.size(), 10u);
        for (std::size_t i = 1; i < talks.size(); ++i) {
            if (talks[i].step && !paced) continue;
            EXPECT_GE(talks[i].from - talks[i - 1].to, pause)
                << "talk " << i << (talks[i].step ? " (a step)" : " (an identification)");
        }
    }
}

// On a paced link a step waits for its turn, and a cancel meanwhile ends it before anything of it
// goes out.
TEST_F(JobExchangeTest, ACancelEndsAStepThatWaitsForItsTurnBeforeItRuns) {
    driver.pauseMs = 600000;
    driver.paced = true;
    driver.allowAll();
    ASSERT_EQ(exchange.startJobThread(), 0);
    ASSERT_TRUE(eventually([&] { return driver.identifications.load() >= 1; }));
    std::atomic<int> result{-99};
    std::thread requester(
        [&] { result = exchange.runJob(job::enterBootloader, 0, nullptr, nullptr); });
    ASSERT_TRUE(eventually([&] { return bench.job.jobCode.load() == job::enterBootloader; }));
    driver.cancelJob();
    requester.join();
    EXPECT_EQ(result.load(), result::cancelled);
    EXPECT_EQ(driver.lastStep.load(), 0) << "the step ran";
}

TEST_F(JobExchangeTest, StopWaitsForTheHandShakeAndAllowsARestart) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    EXPECT_EQ(exchange.startJobThread(), 0); // already running: no second thread
    exchange.stopJobThread();
    EXPECT_TRUE(driver.stoppedCleanly.load());
    EXPECT_FALSE(bench.job.jobThreadHandle.joinable());
    EXPECT_EQ(bench.job.stopFlag.load(), 0);

    ASSERT_EQ(exchange.startJobThread(), 0);
    EXPECT_EQ(driver.threadStarts.load(), 2);
}

TEST_F(JobExchangeTest, DestroyingTheExchangeStopsItsJobThread) {
    {
        JobExchange scoped{bench.job, bench.package, &driver};
        ASSERT_EQ(scoped.startJobThread(), 0);
    }
    EXPECT_TRUE(driver.stoppedCleanly.load());
    EXPECT_FALSE(bench.job.jobThreadHandle.joinable());
}

TEST_F(JobExchangeTest, JobThreadThatVanishesFailsThePendingJob) {
    // Through runJob...
    driver.exitOnJob = 11;
    ASSERT_EQ(exchange.startJobThread(), 0);
    EXPECT_EQ(exchange.runJob(11, 0, nullptr, nullptr), -1);
    EXPECT_EQ(bench.job.jobCode.load(), 0);
    EXPECT_EQ(exchange.runJob(7, 0, nullptr, nullptr), -1); // nobody left to ask
    exchange.stopJobThread();

    // ...and through pollJob.
    driver.exitOnJob = 2;
    driver.allowAll();
    ASSERT_EQ(exchange.startJobThread(), 0);
    JobProgress progress;
    ASSERT_EQ(exchange.startUpdateJob(&progress), 0);
    int r = 0;
    for (int i = 0; i < 30 && r == 0; ++i)
        r = exchange.pollJob(&progress, nullptr, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(progress.phase, 0);
    EXPECT_EQ(bench.job.jobCode.load(), 0);
}

// How the job thread's start can go, and what the requester is told.
struct StartCase {
    const char* name;
    ScriptedDriver::Start start;
    bool package;
    bool launcherFails;
    int expected;
    bool threadRuns;
};

class JobThreadStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(JobThreadStartTest, ReportsReadinessAndNeverHangs) {
    const StartCase& c = GetParam();
    DriverBench bench;
    if (!c.package) bench.resources.blobs.clear();
    ScriptedDriver driver{bench.context};
    driver.start = c.start;
    driver.allowAll();
    ThreadLauncher launcher;
    if (c.launcherFails)
        launcher = [](std::function<void()>) -> std::thread {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    JobExchange exchange{bench.job, bench.package, &driver, launcher};

    EXPECT_EQ(exchange.startJobThread(), c.expected);
    EXPECT_EQ(exchange.startJobThread(), c.expected); // asked again: same answer
    EXPECT_EQ(bench.job.jobThreadHandle.joinable(), !c.launcherFails);
    // A request is only taken by a running job thread; otherwise it fails at once.
    EXPECT_EQ(exchange.waitConnected(), c.threadRuns ? outcome::success : outcome::failure);
    exchange.stopJobThread();
    EXPECT_FALSE(bench.job.jobThreadHandle.joinable());
    EXPECT_EQ(driver.stoppedCleanly.load(), c.threadRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobThreadStartTest,
    ::testing::Values(
        StartCase{"ready", ScriptedDriver::Start::ready, true, false, 0, true},
        StartCase{"noPackage", ScriptedDriver::Start::ready, false, false, 1, true},
        StartCase{"exitsWithoutAnswer", ScriptedDriver::Start::exitAtOnce, true, false, 1, false},
        StartCase{"cannotCreateThread", ScriptedDriver::Start::ready, true, true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobExchangeWithoutDriver, StartsNothingAndEveryStepFails) {
    DriverBench bench;
    JobExchange exchange{bench.job, bench.package, nullptr};
    JobProgress progress;

    EXPECT_EQ(exchange.startJobThread(), 1);
    EXPECT_EQ(exchange.startUpdate(&progress), outcome::failure);
    EXPECT_EQ(exchange.pollUpdate(&progress), outcome::failure);
    EXPECT_EQ(exchange.waitConnected(), outcome::failure);
    EXPECT_EQ(exchange.waitDisconnected(), outcome::failure);
    EXPECT_EQ(exchange.runJob(11, 0, nullptr, nullptr), -1);
    EXPECT_EQ(bench.job.jobCode.load(), 0); // nothing left pending

    // The compatibility rule still speaks first.
    bench.package.currentDescriptor.update([](ImageDescriptor& d) { d.btlMin = 200; });
    EXPECT_EQ(exchange.startUpdate(&progress), outcome::notCompatible);
}

TEST_F(JobExchangeTest, IncompatiblePackageRequestsNothing) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    ImageDescriptor d{};
    d.version = 2;
    d.subversion = 0;
    d.versionMin = 2;
    d.subversionMin = 1;
    identified(d);
    JobProgress progress;
    EXPECT_EQ(exchange.startUpdate(&progress), outcome::downgrade);
    EXPECT_EQ(bench.job.jobCode.load(), 0);

    bench.package.downgradeAllowed = 1;
    EXPECT_EQ(exchange.checkCompatibility(), outcome::success);
}

// The identification just before "Start update" failed (a garbled answer): its cleared fields
// must pass neither for an incompatible bootloader nor for a target without a minimum.
TEST_F(JobExchangeTest, FailedIdentificationIsACommunicationFaultAndRequestsNothing) {
    ASSERT_EQ(exchange.startJobThread(), 0);
    ImageDescriptor cleared{};
    cleared.btlMin = 200; // the package's limits stay; the target's bootloader reads 0
    cleared.version = 2;
    for (const bool downgradeAllowed : {false, true}) {
        bench.package.downgradeAllowed = downgradeAllowed ? 1 : 0;
        bench.package.currentDescriptor.setIdentification(cleared, false);
        JobProgress progress;
        EXPECT_EQ(exchange.startUpdate(&progress), outcome::communicationFault);
        EXPECT_EQ(bench.job.jobCode.load(), 0);
    }
}

TEST(JobPhase, CodesOneToSevenAreTheirOwnPhase) {
    const std::vector<std::pair<int, int>> cases{{0, 0},  {1, 1},  {2, 2},   {3, 3}, {4, 4},
                                                 {5, 5},  {6, 6},  {7, 7},   {8, 0}, {10, 0},
                                                 {11, 0}, {12, 0}, {255, 0}, {-1, 0}};
    for (const auto& [code, phase] : cases)
        EXPECT_EQ(jobPhase(code), phase) << "code " << code;
}

// The compatibility rule over bootloader range, version floor and "-DOWNGRADE".
struct CompatibilityCase {
    const char* name;
    std::uint16_t bootloader, btlMin, btlMax;
    std::int16_t version, subversion;
    std::uint16_t versionMin, subversionMin;
    int downgradeAllowed;
    int expected;
    TargetFirmware firmware = TargetFirmware::present;
};

class CompatibilityTest : public ::testing::TestWithParam<CompatibilityCase> {};

TEST_P(CompatibilityTest, Rule) {
    const CompatibilityCase& c = GetParam();
    ImageDescriptor d{};
    d.bootloaderVersion = c.bootloader;
    d.btlMin = c.btlMin;
    d.btlMax = c.btlMax;
    d.version = c.version;
    d.subversion = c.subversion;
    d.versionMin = c.versionMin;
    d.subversionMin = c.subversionMin;
    d.revision = 99; // revision and build take no part
    d.build = 999;
    EXPECT_EQ(checkCompatibility(d, c.firmware, c.downgradeAllowed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompatibilityTest,
    ::testing::Values(
        CompatibilityCase{"bootloaderBelowMinimum", 150, 200, 0, 2, 1, 0, 0, 0, 4},
        CompatibilityCase{"bootloaderBelowMinimumDowngrade", 150, 200, 0, 2, 1, 0, 0, 1, 4},
        CompatibilityCase{"bootloaderAtMinimum", 200, 200, 0, 2, 1, 0, 0, 0, 0},
        CompatibilityCase{"noUpperBound", 65535, 100, 0, 2, 1, 0, 0, 0, 0},
        CompatibilityCase{"bootloaderAboveMaximum", 250, 100, 240, 2, 1, 0, 0, 1, 4},
        CompatibilityCase{"bootloaderAtMaximum", 240, 100, 240, 2, 1, 0, 0, 0, 0},
        CompatibilityCase{"olderThanFloor", 200, 100, 0, 2, 0, 2, 1, 0, 5},
        CompatibilityCase{"olderThanFloorDowngrade", 200, 100, 0, 2, 0, 2, 1, 1, 0},
        CompatibilityCase{"equalToFloor", 200, 100, 0, 2, 1, 2, 1, 0, 0},
        CompatibilityCase{"majorOutweighsMinor", 200, 100, 0, 3, 0, 2, 9, 0, 0},
        CompatibilityCase{"lowerMajor", 200, 100, 0, 1, 9, 2, 0, 0, 5},
        CompatibilityCase{"targetWithoutMinimum", 200, 100, 0, 0, 0, 0, 0, 0, 0},
        // A version that could not be read is refused as a downgrade would be.
        CompatibilityCase{"versionUnknown", 200, 100, 0, 9, 0, 0, 0, 0, 5, TargetFirmware::unknown},
        CompatibilityCase{"versionUnknownDowngrade", 200, 100, 0, 2, 0, 0, 0, 1, 0,
                          TargetFirmware::unknown},
        CompatibilityCase{"versionUnknownBootloaderFirst", 150, 200, 0, 2, 0, 0, 0, 0, 4,
                          TargetFirmware::unknown},
        CompatibilityCase{"noFirmware", 200, 100, 0, 1, 0, 0, 0, 0, 0, TargetFirmware::none}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fwup
