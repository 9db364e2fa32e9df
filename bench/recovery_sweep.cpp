// The recovery sweep: every way of interrupting an update (the updater killed, SIGINT, SIGTERM,
// the instrument's power cut, unplugged and plugged in again) at every position (during the
// erase, at each write block, before the finish) of each product's package, each followed by one
// more run of the updater. Prints a line per case and, per transport, the reruns that completed
// the update of the cases tried and how long they took. bench/recovery_sweep.sh builds the
// updaters around small packages first; against the shipped packages it takes hours.
//
//   recovery_sweep [--logs DIR] [PRODUCT...]
#include "recovery_case.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace fwup::test;

struct Tally {
    std::string transport;
    std::string products;
    int tried = 0;
    int completed = 0;
    int claimedSuccess = 0;
    int sealOnIncompleteFlash = 0;
    int missed = 0; // interruptions that did not fall as meant
    double seconds = 0;
};

std::vector<Position> positionsOf(const ProductUnderTest& product) {
    std::vector<Position> positions{{Position::duringErase}};
    for (std::uint32_t block = 1; block <= programBlocks(product); ++block)
        positions.push_back({Position::atBlock, block});
    positions.push_back({Position::beforeFinish});
    return positions;
}

} // namespace

int main(int argc, char** argv) {
    std::string logs;
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--logs" && i + 1 < argc) {
            logs = argv[++i];
            std::filesystem::create_directories(logs);
        } else {
            chosen.push_back(word);
        }
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::vector<Tally> tallies;
    for (const ProductUnderTest& product : productsUnderTest()) {
        if (!chosen.empty() &&
            std::find(chosen.begin(), chosen.end(), product.name) == chosen.end())
            continue;
        if (tallies.empty() || tallies.back().transport != product.transport)
            tallies.push_back({product.transport, product.name});
        else
            tallies.back().products += ", " + product.name;
        Tally& tally = tallies.back();
        const Clock::time_point productStart = Clock::now();
        for (const Interruption interruption : interruptions) {
            for (const Position& position : positionsOf(product)) {
                const RecoveryOutcome outcome = runRecoveryCase(product, interruption, position);
                const std::vector<std::string> problems = outcome.problems();
                ++tally.tried;
                tally.completed += outcome.rerunCompleted;
                tally.claimedSuccess += outcome.claimedSuccess;
                tally.sealOnIncompleteFlash += outcome.sealOnIncompleteFlash;
                tally.missed += !outcome.interruptedAsMeant;
                const std::string name = product.name + " " +
                                         std::string(interruptionName(interruption)) + " " +
                                         position.name();
                std::printf("%-40s %s\n", name.c_str(),
                            problems.empty() ? "completed by running again"
                                             : problems.front().c_str());
                std::fflush(stdout);
                if (!problems.empty() && !logs.empty()) {
                    std::string file = name;
                    std::replace(file.begin(), file.end(), ' ', '_');
                    std::replace(file.begin(), file.end(), ':', '_');
                    std::ofstream(logs + "/" + file + ".log") << outcome.log;
                }
            }
        }
        tally.seconds += std::chrono::duration<double>(Clock::now() - productStart).count();
    }

    std::printf("\n");
    bool all = true;
    for (const Tally& t : tallies) {
        std::printf("%s (%s): %d of %d reruns completed the update in %.0f s; interrupted runs "
                    "that claimed success: %d, that left a seal on incomplete flash: %d; "
                    "interruptions that fell elsewhere: %d\n",
                    t.transport.c_str(), t.products.c_str(), t.completed, t.tried, t.seconds,
                    t.claimedSuccess, t.sealOnIncompleteFlash, t.missed);
        all = all && t.completed == t.tried && t.claimedSuccess == 0 &&
              t.sealOnIncompleteFlash == 0 && t.missed == 0;
    }
    std::printf("all: %.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    return all ? 0 : 1;
}
