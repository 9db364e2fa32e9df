/*
 * Builds the dosemeter's identity block, installs code, block and seal into the flash model, and
 * runs the application's text protocol. receive gathers bytes into lines and hands each one to
 * answer. answer splits off the optional service prefix, a name and the argument after the first
 * semicolon, then appends replies or error lines to output_ until takeOutput collects them.
 * serviceStep_ moves from 0 to 2 through SDM and GFA, and restarting_ blocks all input after UPD
 * until restart.
 */
#include "instrument-sim/dosemeter.h"

#include <cstdio>
#include <utility>

namespace fwup::sim {

namespace {

// Words of the identity block that the updater does not interpret; any values serve.
constexpr std::uint32_t productCode = 0x0A2A1F03;
constexpr std::uint32_t hardware = 0x00000004;
constexpr std::uint32_t buildDate = 0x20230915;

constexpr std::string_view servicePrefix = "*DMI*1000*";
// A line of more than this many characters is not taken.
constexpr std::size_t maxLine = 499;

} // namespace

std::array<std::uint8_t, dosemeter::blockSize>
buildDosemeterBlock(const DosemeterApplication& app) {
    std::uint32_t config = 0;
    // Packs config little-endian: config {1, 2, 3, 4} gives 0x04030201.
    for (int k = 0; k < 4; ++k)
        config |= std::uint32_t{app.config[k]} << (8 * k);
    // Version fields are cut to 16 bits before they widen to 32-bit words.
    const std::uint32_t words[] = {productCode,
                                   hardware,
                                   static_cast<std::uint16_t>(app.version.version),
                                   static_cast<std::uint16_t>(app.version.subversion),
                                   static_cast<std::uint16_t>(app.version.revision),
                                   static_cast<std::uint16_t>(app.version.build),
                                   buildDate,
                                   config,
                                   app.bootloaderLimits[0],
                                   app.bootloaderLimits[1],
                                   app.bootloaderLimits[2],
                                   app.bootloaderLimits[3],
                                   static_cast<std::uint16_t>(app.minVersion),
                                   static_cast<std::uint16_t>(app.minSubversion)};
    static_assert(sizeof words == dosemeter::blockSize);
    std::array<std::uint8_t, dosemeter::blockSize> block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return block;
}

std::string installDosemeterApplication(FlashModel& flash, const DosemeterApplication& app) {
    const FlashRange region0 = flash.region(0);
    // Code of zero bytes, or larger than region 0, is refused before anything is written.
    if (app.codeSize == 0 || app.codeSize > region0.length)
        return "the application code does not fit region 0";
    if (!flash.writable(dosemeter::blockAddress, dosemeter::blockSize))
        return "region 1 does not hold the identity block at 0xE4201000";
    const auto block = buildDosemeterBlock(app);
    // A true result from either program call counts as failure, and the second call is skipped
    // when the first fails. The seal is written only after both succeed.
    if (flash.program(region0.start, applicationCode(app.codeSize)) ||
        flash.program(dosemeter::blockAddress, block))
        return "the flash is not erased";
    flash.writeSeal();
    return {};
}

void ApplicationSession::receive(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        // Once UPD is answered, the rest of this input and all later input is dropped until
        // restart.
        if (restarting_) return;
        if (b == '\n') {
            // Strips a CR before the LF, so both CR LF and a bare LF end a line.
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            ++stats_.lines;
            // An overlong line still counts as a line and gets one unknown-command error, never an
            // answer to its kept part.
            if (lineTooLong_)
                error(unknownCommand);
            else
                answer(line_);
            line_.clear();
            lineTooLong_ = false;
        } else if (line_.size() < maxLine + 1) {
            line_ += static_cast<char>(b);
        } else {
            lineTooLong_ = true;
        }
    }
}

std::vector<std::uint8_t> ApplicationSession::takeOutput() {
    // Hands over the gathered replies and leaves output_ empty.
    return std::exchange(output_, {});
}

void ApplicationSession::restart() {
    // Clears the service step and any half-received line, but keeps stats_ and any output not yet
    // taken.
    serviceStep_ = 0;
    restarting_ = false;
    line_.clear();
    lineTooLong_ = false;
}

void ApplicationSession::error(int number) {
    ++stats_.errorLines;
    char text[8];
    // number % 100 keeps two digits. With CR LF the text is six characters, and only those six are
    // copied, leaving out the terminating NUL.
    std::snprintf(text, sizeof text, "E;%02d\r\n", number % 100);
    output_.insert(output_.end(), text, text + 6);
}

void ApplicationSession::answer(std::string_view line) {
    const auto say = [this](std::string_view text) {
        output_.insert(output_.end(), text.begin(), text.end());
        output_.insert(output_.end(), {'\r', '\n'});
    };
    const bool service = line.starts_with(servicePrefix);
    const std::string_view command = service ? line.substr(servicePrefix.size()) : line;
    const auto semicolon = command.find(';');
    const std::string_view name = command.substr(0, semicolon);
    const std::string_view argument =
        semicolon == std::string_view::npos ? std::string_view{} : command.substr(semicolon + 1);

    // The identity request must have no semicolon. A plain LMR without plainLmr falls to the
    // non-service error below.
    if (name == "LMR" && semicolon == std::string_view::npos && (service || settings_.plainLmr)) {
        ++stats_.identityAnswers;
        say("LMR;" + settings_.identity);
    } else if (!service) {
        error(unknownCommand);
    } else if (name == "SDM" && argument.empty()) {
        serviceStep_ = 1;
        say("SDM");
    } else if (name == "GFA") {
        if (serviceStep_ < 1) return error(outOfOrder);
        // A refused code drops the step to 0, so SDM must be sent again before another GFA.
        if (settings_.refuseAccess || argument != dosemeter::accessCode) {
            stats_.accessRefused = true;
            serviceStep_ = 0;
            return error(accessRefused);
        }
        stats_.accessGranted = true;
        serviceStep_ = 2;
        say("GFA");
    } else if (name == "UPD" && argument.empty()) {
        if (serviceStep_ < 2) return error(outOfOrder);
        stats_.updateRequested = true;
        // Set before the reply is queued; the reply still goes out, but receive then ignores
        // everything until restart.
        restarting_ = true;
        say("UPD");
    } else {
        error(unknownCommand);
    }
}

} // namespace fwup::sim
