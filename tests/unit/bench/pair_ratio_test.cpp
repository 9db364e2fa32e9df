// The figures of the paced benchmarks: each run's program phase read from the simulator's
// summary, and the pairs' ratios with their median and range.
#include "pair_ratio.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fwup::bench {
namespace {

// Each program line yields last-ack-out minus first-block-in in seconds, in the order the lines
// appear: 3500000 − 1000000 µs gives 2.5, and 9250000 − 9000000 µs gives 0.25. Lines of any other
// kind are passed over. A summary with no program line gives an empty list, not a refusal. A
// single run whose last-ack-out is 0, or earlier than its start, refuses the whole summary.
TEST(ProgramPhases, ReadsEveryRunInOrderAndRefusesOneWithoutAProgrammedBlock) {
    struct Row {
        const char* name;
        std::string summary;
        std::optional<std::vector<double>> phases;
    };
    const std::string turnaround = "turnaround: blocks=5 median=70 us p99=90 us\n";
    const Row rows[] = {
        {"none", turnaround, std::vector<double>{}},
        {"two runs among other lines",
         "commands: identify=3\n"
         "program: first-block-in=1000000 us last-ack-out=3500000 us\n" +
             turnaround + "program: first-block-in=9000000 us last-ack-out=9250000 us\n",
         std::vector<double>{2.5, 0.25}},
        {"a run whose blocks were all refused",
         "program: first-block-in=1000000 us last-ack-out=2000000 us\n"
         "program: first-block-in=3000000 us last-ack-out=0 us\n",
         std::nullopt},
        {"a run that ends before it began",
         "program: first-block-in=5000000 us last-ack-out=4000000 us\n", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto phases = programPhases(row.summary);
        ASSERT_EQ(phases.has_value(), row.phases.has_value()) << row.name;
        if (!phases) continue;
        ASSERT_EQ(phases->size(), row.phases->size()) << row.name;
        for (std::size_t i = 0; i < phases->size(); ++i)
            EXPECT_DOUBLE_EQ((*phases)[i], (*row.phases)[i]) << row.name << ", run " << i;
    }
}

// Each ratio is the updater's phase over the reference's phase at the same index, so 5.1 / 5.0 =
// 1.02 and 6.6 / 6.0 = 1.1. Lists of unequal length, or any zero reference, give no ratios at all.
TEST(PairRatios, AreTheUpdatersPhaseOverTheReferencesPairByPair) {
    const std::vector<double> updater{5.1, 4.0, 6.6};
    const std::vector<double> reference{5.0, 4.0, 6.0};
    const auto ratios = pairRatios(updater, reference);
    ASSERT_TRUE(ratios);
    ASSERT_EQ(ratios->size(), 3u);
    EXPECT_DOUBLE_EQ((*ratios)[0], 1.02);
    EXPECT_DOUBLE_EQ((*ratios)[1], 1.0);
    EXPECT_DOUBLE_EQ((*ratios)[2], 1.1);

    EXPECT_FALSE(pairRatios(updater, std::vector<double>{5.0, 4.0})) << "a run without its pair";
    EXPECT_FALSE(pairRatios(updater, std::vector<double>{5.0, 0.0, 6.0}))
        << "a reference phase of 0";
}

TEST(Spread, IsTheMedianAndTheRange) {
    struct Row {
        std::vector<double> values;
        Spread spread;
    };
    // An odd count takes the middle of the sorted values: 1.01 1.02 1.04 1.05 1.30 gives 1.04. An
    // even count takes the mean of the two middle ones: (1.02 + 1.03) / 2 = 1.025. No values give
    // all zeros.
    const Row rows[] = {
        {{}, {0, 0, 0, 0}},
        {{1.03}, {1.03, 1.03, 1.03, 1}},
        {{1.05, 1.01, 1.30, 1.02, 1.04}, {1.04, 1.01, 1.30, 5}}, // one outlier does not move it
        {{1.04, 1.01, 1.02, 1.03}, {1.025, 1.01, 1.04, 4}},
    };
    for (const Row& row : rows) {
        const Spread s = spreadOf(row.values);
        EXPECT_DOUBLE_EQ(s.median, row.spread.median) << row.values.size() << " values";
        EXPECT_DOUBLE_EQ(s.low, row.spread.low);
        EXPECT_DOUBLE_EQ(s.high, row.spread.high);
        EXPECT_EQ(s.count, row.spread.count);
    }
}

TEST(PairOrder, EachPairHasOneRunOfEachAndTheFirstAlternates) {
    std::string order;
    for (int pair = 0; pair < 5; ++pair)
        for (int run = 0; run < 2; ++run)
            order += updaterRuns(pair, run) ? 'U' : 'R';
    // Pair 0 runs the reference first, pair 1 the updater first, and so on, so every pair holds
    // one run of each.
    EXPECT_EQ(order, "RUURRUURRU");
}

} // namespace
} // namespace fwup::bench
