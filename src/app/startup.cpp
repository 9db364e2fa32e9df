/*
 * Builds the windows' caption from the version resources and runs one wizard session of the
 * engine. Application::runApplication has the port chosen where needed, starts the update sequence
 * on a thread from the launcher, runs the wizard window on the calling thread, stops the engine
 * and joins the thread. The caption is cached in title_ behind titleMutex_, so calls from the
 * wizard and the update thread share one value.
 */
#include "app/startup.h"

#include "platform/resources.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace fwup {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one number the way "%hd" does: white space, an optional sign, at least one digit. A
// value outside 16 bits counts as malformed instead of wrapping.
bool scanShort(std::string_view& text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first = i;
    long magnitude = 0;
    while (i < text.size() && isDigit(text[i])) {
        magnitude = magnitude * 10 + (text[i++] - '0');
        // Checking inside the loop keeps a long digit run from overflowing; 32768 is let through
        // so that "-32768" can reach the sign step.
        if (magnitude > 32768) return false;
    }
    if (i == first) return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    // A positive 32768 is rejected here while -32768 passes; the text is consumed only on success.
    if (value > SHRT_MAX) return false;
    text.remove_prefix(i);
    return true;
}

// The four numbers of "major.minor.revision.build"; anything after the fourth is ignored.
bool scanVersion(std::string_view text, int (&numbers)[4]) {
    for (int n = 0; n < 4; ++n) {
        if (n > 0) {
            // Each number after the first must follow a dot at once, though scanShort then skips
            // white space, so "1. 2.3.4" is read.
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        if (!scanShort(text, numbers[n])) return false;
    }
    return true;
}

std::string buildTitle(const Resources& resources) {
    const std::optional<std::string> name = resources.versionValue("ProductName");
    const std::optional<std::string> version = resources.versionValue("ProductVersion");
    int numbers[4];
    // Any missing or malformed part gives an empty title, which ownTitle does not keep.
    if (!name || !version || !scanVersion(*version, numbers)) return {};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " V%d.%d", numbers[0], numbers[1]);
    return *name + suffix;
}

} // namespace

std::vector<std::string> argumentWords(int argc, const char* const* argv) {
    std::vector<std::string> words;
    // Starting at 1 skips the program path; argc of 0 or 1 gives no words.
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    return words;
}

Application::Application(const Resources& resources, EngineSetup setup)
    : resources_(resources), launcher_(setup.launcher), engine_(resources, std::move(setup)) {}

Application::~Application() {
    // A std::thread destroyed while joinable ends the program, so a thread still joinable is
    // waited for here.
    if (wizardThread_.joinable()) wizardThread_.join();
}

std::string Application::ownTitle() {
    std::lock_guard lock(titleMutex_);
    if (title_.empty()) title_ = buildTitle(resources_);
    return title_;
}

bool Application::chooseDevice(const std::function<bool()>& chooseConnection) {
    // With no port needed the run goes on without a dialog; a missing chooseConnection counts as
    // giving up.
    if (!engine_.needsPort()) return true;
    return chooseConnection && chooseConnection();
}

int Application::runApplication(const ApplicationParts& parts) {
    if (!chooseDevice(parts.chooseConnection)) return -1;

    // The sequence is copied into the thread's body; an empty one runs nothing.
    wizardThread_ = launchThread(launcher_, [sequence = parts.updateSequence] {
        if (sequence) sequence();
    });
    // Without the update sequence nothing would ever end the wizard window: don't open it.
    if (!wizardThread_.joinable()) return -1;

    if (parts.runWizard) parts.runWizard();
    // Stopping the engine before the join lets a sequence still waiting on the closed window end,
    // so the join can return.
    engine_.stop();
    wizardThread_.join();
    return 0;
}

} // namespace fwup
