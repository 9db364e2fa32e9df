// An update interrupted anywhere is completed by running the updater again, on every transport;
// the interrupted run never claims success and never leaves a seal on an incomplete flash. Every
// pair of interruption and position once, the products taking them in turn (about eight each);
// bench/recovery_sweep.sh tries every pair at every block of a small package.
#include "recovery_case.h"

#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace fwup::test {
namespace {

// Where in the update, before the package's block count is known.
enum class Place { erase, first, second, middle, last, finish };
constexpr Place places[] = {Place::erase,  Place::first, Place::second,
                            Place::middle, Place::last,  Place::finish};

const char* placeName(Place place) {
    switch (place) {
    case Place::erase:
        return "duringErase";
    case Place::first:
        return "atFirstBlock";
    case Place::second:
        return "atSecondBlock";
    case Place::middle:
        return "atMiddleBlock";
    case Place::last:
        return "atLastBlock";
    case Place::finish:
        return "beforeFinish";
    }
    return "?";
}

Position positionOf(Place place, const ProductUnderTest& product) {
    const std::uint32_t blocks = programBlocks(product);
    switch (place) {
    case Place::erase:
        return {Position::duringErase};
    case Place::first:
        return {Position::atBlock, 1};
    case Place::second:
        return {Position::atBlock, 2};
    case Place::middle:
        return {Position::atBlock, (blocks + 1) / 2};
    case Place::last:
        return {Position::atBlock, blocks};
    case Place::finish:
        return {Position::beforeFinish};
    }
    return {};
}

struct RecoveryCase {
    std::size_t product; // in productsUnderTest()
    Interruption interruption;
    Place place;
};

std::string caseName(const RecoveryCase& c) {
    return productsUnderTest()[c.product].name + "_" +
           std::string(interruptionName(c.interruption)) + "_" + placeName(c.place);
}

void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << caseName(c);
}

// Each pair of interruption and place once; pair (i, p) goes to product (i + p) mod 4, which gives
// every product every interruption and every place.
std::vector<RecoveryCase> selection() {
    std::vector<RecoveryCase> cases;
    const std::size_t products = productsUnderTest().size();
    for (std::size_t i = 0; i < std::size(interruptions); ++i)
        for (std::size_t p = 0; p < std::size(places); ++p)
            cases.push_back({(i + p) % products, interruptions[i], places[p]});
    return cases;
}

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, TheInterruptedUpdateIsCompletedByRunningAgain) {
    const RecoveryCase& c = GetParam();
    const ProductUnderTest& product = productsUnderTest()[c.product];
    const Position position = positionOf(c.place, product);
    const RecoveryOutcome outcome = runRecoveryCase(product, c.interruption, position);
    for (const std::string& problem : outcome.problems())
        ADD_FAILURE() << problem << " (" << position.name() << ")";
    if (!outcome.problems().empty()) std::cerr << outcome.log;
}

INSTANTIATE_TEST_SUITE_P(Cases, Recovery, ::testing::ValuesIn(selection()),
                         [](const auto& info) { return caseName(info.param); });

} // namespace
} // namespace fwup::test
