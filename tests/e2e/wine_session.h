#pragma once

// The wine session of a test program that drives the Windows build under wine
// (tests/wine/session.sh, named by FWUP_WINE_SESSION): a copy of the prepared prefix and an X
// display of its own for all its tests, started afresh where a test needs it. Each test program
// registers it once:
//
//   ::testing::Environment* const session = ::testing::AddGlobalTestEnvironment(new WineSession);
#include "support/child_process.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fwup::test {

inline std::string fromEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

// What the Windows build's tests name for a product: FWUP_WINE_<PRODUCT>_<WHAT>, such as
// FWUP_WINE_DOSEMETER_UPDATER for ("dosemeter", "updater").
inline std::string windowsBuildFile(std::string_view product, std::string_view what) {
    std::string name = "FWUP_WINE_" + std::string(product) + "_" + std::string(what);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return fromEnvironment(name);
}

class WineSession : public ::testing::Environment {
public:
    void SetUp() override {
        work_ =
            std::filesystem::temp_directory_path() / ("fwup-wine-" + std::to_string(::getpid()));
        const RunResult open = runProgram({script(), "open", work_.string()}, {}, 300000);
        ASSERT_EQ(open.exitCode, 0) << open.out << open.err;
    }
    void TearDown() override {
        runProgram({script(), "close", work_.string()});
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }

    // Starts the session afresh: inside the simulator's testbed where one is given (wine's HID
    // bus then lists its devices), else inside none.
    static ::testing::AssertionResult start(const std::string& testbed = {}) {
        std::vector<std::string> words{script(), "start", work_.string()};
        if (!testbed.empty()) words.push_back(testbed);
        const RunResult start = runProgram(words, {}, 120000);
        if (start.exitCode == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the session did not start\n"
                                             << start.out << start.err;
    }

    // What a program run in the session needs in its environment.
    static std::vector<std::string> environment() {
        return {"WINEPREFIX=" + (work_ / "prefix").string(),
                "DISPLAY=:" + readLine(work_ / "display"), "WINEDEBUG=-all"};
    }

    // A Windows program in the session, to its end.
    static RunResult run(const std::string& program, const std::vector<std::string>& words,
                         int timeoutMs = 120000) {
        std::vector<std::string> args{"/usr/bin/env", "wine", program}; // wine from PATH
        args.insert(args.end(), words.begin(), words.end());
        RunResult result = runProgram(args, environment(), timeoutMs);
        // A Windows program ends its lines with CR LF.
        std::erase(result.out, '\r');
        std::erase(result.err, '\r');
        return result;
    }

    // The end of the session's log (wine's services write there), for a failure's message.
    static std::string logTail(std::size_t bytes = 4000) {
        std::ifstream in(work_ / "session.log", std::ios::binary);
        const std::string log{std::istreambuf_iterator<char>(in), {}};
        return log.size() > bytes ? log.substr(log.size() - bytes) : log;
    }

private:
    static std::string script() { return fromEnvironment("FWUP_WINE_SESSION"); }
    static std::string readLine(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    static inline std::filesystem::path work_;
};

} // namespace fwup::test
