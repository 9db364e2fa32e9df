#include "driver/cdc_protocol.h"

#include "platform/codes.h"

namespace fwup {

namespace {

// A write block's answer (acknowledgement or error report) comes within a second.
constexpr unsigned blockAnswerMs = 1000;
// Erasing, blank checking and the checksums of a large flash take long.
constexpr unsigned longAnswerMs = 90000;
// The running application answers "LMR" within a second.
constexpr unsigned applicationAnswerMs = 1000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A line as the trace shows it: without its CR LF.
std::string_view shown(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

int CdcProtocol::sendText(std::string_view command, std::string_view argument) {
    std::string line(command);
    if (!argument.empty()) line.append(";").append(argument);
    line += "\r\n";
    if (line.size() > maxLine) {
        if (trace_)
            trace_->note("text line of " + std::to_string(line.size()) + " characters not sent");
        return result::writeFailure;
    }
    const bool written = channel_ && channel_->write(bytesOf(line));
    if (trace_)
        trace_->transfer(ProtocolTrace::Direction::tx, bytesOf(line),
                         "text " + std::string(shown(line)) + (written ? "" : ", not written"));
    return written ? result::success : result::writeFailure;
}

// The answer is read in the pieces its form allows, each within the time-out; whatever does not
// fit the command's echo, or an error line, leaves nothing behind: the input is purged.
int CdcProtocol::readText(std::string_view command, std::string* value, unsigned timeoutMs) {
    if (value) value->clear();
    if (!channel_ || command.empty()) return result::noAnswer;
    std::string got;
    const auto take = [&](std::size_t n) {
        std::string part(n, '\0');
        const std::size_t k =
            channel_->read({reinterpret_cast<std::uint8_t*>(part.data()), part.size()}, timeoutMs);
        got.append(part, 0, k);
        return k == n;
    };
    const auto end = [&](int result, std::string_view verdict) {
        if (trace_)
            trace_->transfer(ProtocolTrace::Direction::rx, bytesOf(got),
                             "answer to " + std::string(command) + ", " + std::string(verdict));
        if (result == result::noAnswer) {
            if (value) value->clear();
            channel_->purge();
        }
        return result;
    };
    const auto timedOut = [&] { return end(result::noAnswer, "time-out; purge"); };

    if (!take(2)) return timedOut();
    if (got[0] == '\0' || got[1] == '\0') return end(result::noAnswer, "not an answer; purge");
    if (got == "E;") {
        // "E;nn" CR LF: the device's error number, two decimal digits. An error line that names
        // no error (00) is no valid answer rather than a success.
        if (!take(4)) return timedOut();
        if (!isDigit(got[2]) || !isDigit(got[3]) || got.substr(4) != "\r\n")
            return end(result::noAnswer, "malformed error line; purge");
        const int number = (got[2] - '0') * 10 + (got[3] - '0');
        if (number == 0) return end(result::noAnswer, "error line without an error; purge");
        return end(number, "error " + std::to_string(number));
    }

    if (!value) {
        // The bare echo: the command, CR LF.
        if (!take(command.size())) return timedOut();
        if (got != std::string(command) + "\r\n")
            return end(result::noAnswer, "not the echo; purge");
        return end(result::success, "echo");
    }
    // The echo with a value: the command, ";", the value up to CR, then LF.
    if (!take(command.size() - 1)) return timedOut();
    if (got != std::string(command) + ";") return end(result::noAnswer, "not the echo; purge");
    for (;;) {
        if (!take(1)) return timedOut();
        if (got.back() == '\r') break;
        // The value has room for what a 500-byte line could carry.
        if (got.size() - command.size() - 1 > maxLine)
            return end(result::noAnswer, "value too long; purge");
    }
    if (!take(1)) return timedOut();
    if (got.back() != '\n') return end(result::noAnswer, "no line end; purge");
    *value = got.substr(command.size() + 1, got.size() - command.size() - 3);
    return end(result::success, "value " + *value);
}

CdcBootloader::CdcBootloader(CdcProtocolOps& ops, UpdateJob& job, SharedDescriptor& descriptor,
                             CdcTargetInfo& target)
    : BootloaderCommands(
          ops, job, descriptor, {target.connected, target.regionStart, target.regionLength},
          {.eraseMs = longAnswerMs, .blankCheckMs = longAnswerMs, .checksumMs = longAnswerMs}),
      cdc_(ops), target_(target) {}

std::optional<int> CdcBootloader::identifyFamily(ImageDescriptor& descriptor) {
    if (!family_) return std::nullopt;
    return family_->identifyTarget(cdc_, descriptor, target_);
}

// The first block of a programming job goes out without waiting; every later one is followed by
// reading one answer, which is the answer to the block before it. So the device always has the
// next block while it writes one.
int CdcBootloader::sendBlock(std::uint32_t base, std::span<const std::uint8_t> data) {
    const int mode = answerDue_ ? 0 : 1;
    const int r = cdc_.sendCommandEx(cmdWriteBlock, blockRequest(base, data), blockAnswerMs, mode);
    answerDue_ = true; // the answer to the block just sent
    return r == result::unexpectedFrame ? readBlockError() : r;
}

// Exactly the answer still due: one when a block went out without its answer being read, none
// after an empty image.
int CdcBootloader::collectAnswers() {
    if (!answerDue_) return result::success;
    answerDue_ = false;
    const int r = cdc_.sendCommandEx(cmdWriteBlock, {}, blockAnswerMs, -1);
    return r == result::unexpectedFrame ? readBlockError() : r;
}

bool CdcBootloader::checkApplication() {
    std::string value;
    bool answered =
        cdc_.sendText("LMR") == 0 && cdc_.readText("LMR", &value, applicationAnswerMs) == 0;
    if (!answered && family_) answered = family_->probeService(cdc_, target_, &value) == 0;
    // As for the bootloader: a pass that a cancel cut short says nothing about the target.
    if (!answered && job_.cancelFlag.load(std::memory_order_acquire)) return target_.connected != 0;
    if (answered) {
        std::lock_guard lock(answerMutex_);
        answer_ = value;
    }
    target_.connected = answered ? -1 : 0;
    return answered;
}

int CdcBootloader::startBootloader() {
    if (!family_) return result::cancelled; // nothing here knows how to switch it
    return family_->enterServiceMode(cdc_, target_);
}

std::string CdcBootloader::applicationAnswer() const {
    std::lock_guard lock(answerMutex_);
    return answer_;
}

} // namespace fwup
