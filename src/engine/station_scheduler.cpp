/*
 * Decides which instruments a station takes up, and follows each one from the moment it is met
 * until its status is final. Every instrument met gets a StationInstrument and a Tracked entry,
 * paired by number - 1. start() either makes runs for named ports at once, or resolves names
 * against the listing. After that, look() polls each running run, lists the instruments again to
 * resolve names still looked for or to take new ones, marks finished ones as left after
 * forgetAfter away, and gives up named ones past --wait. Every final status passes through
 * ended(); finish() also writes the record first.
 */
#include "engine/station_scheduler.h"

#include "platform/record_file.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fwup {

namespace {

using Status = StationInstrument::Status;

} // namespace

// Runs of digits compare by value: leading zeros are stripped, then the shorter run is smaller,
// then the text decides, so long runs cannot overflow. For "usb:1-9" against "usb:1-10", the runs
// "9" and "10" have lengths 1 and 2, so the result is true. Runs equal in value, such as "07" and
// "7", are passed over and scanning goes on.
bool placeBefore(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])) != 0)
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])) != 0)
                ++endB;
            const std::string numberA = a.substr(i, endA - i);
            const std::string numberB = b.substr(j, endB - j);
            const auto value = [](const std::string& digits) {
                const std::size_t first = digits.find_first_not_of('0');
                // An all-zero run such as "000" becomes "", so it equals "0" and sorts before any
                // nonzero value.
                return first == std::string::npos ? std::string() : digits.substr(first);
            };
            const std::string valueA = value(numberA);
            const std::string valueB = value(numberB);
            if (valueA.size() != valueB.size()) return valueA.size() < valueB.size();
            if (valueA != valueB) return valueA < valueB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one string is exhausted, the shorter remainder comes first. Equal strings give false
    // both ways, as std::sort needs.
    return a.size() - i < b.size() - j;
}

namespace {

// The most specific identity wins: location, then serial, then path, then the listed name. The
// same text names an instrument and sorts new ones.
std::string placeOf(const DeviceIdentity& device, const std::string& name) {
    if (!device.location.empty()) return "usb:" + device.location;
    if (!device.serial.empty()) return "sn:" + device.serial;
    if (!device.path.empty()) return device.path;
    return name;
}

// A port path as the system resolves it, so that two names of one port are one instrument.
std::string portKey(const std::string& path) {
    std::error_code error;
    // On error the raw text is kept, so two names then match only when they are identical.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// What the listing or the transport showed of a device, added to what was known: a place or
// serial number once seen stays.
void learn(DeviceIdentity& known, const DeviceIdentity& seen) {
    if (!seen.path.empty()) known.path = seen.path;
    if (!seen.location.empty()) known.location = seen.location;
    if (!seen.serial.empty()) known.serial = seen.serial;
    // USB ids are replaced only when at least one of them is nonzero; a listing that shows no ids
    // keeps the known ones.
    if (seen.usb.vendorId != 0 || seen.usb.productId != 0) known.usb = seen.usb;
}

constexpr std::string_view inUseText = "in use by another program";

// The result carries no round, so writeRecord builds one from when the instrument was first looked
// for.
StationRun::Result resultOf(int exitCode, std::string message) {
    StationRun::Result result;
    result.exitCode = exitCode;
    result.message = std::move(message);
    return result;
}

} // namespace

std::string StationInstrument::place() const {
    return placeOf(device, name);
}

StationScheduler::StationScheduler(StationPlan plan, Listing listing, MakeRun makeRun,
                                   StationObserver& observer)
    : plan_(std::move(plan)), listing_(std::move(listing)), makeRun_(std::move(makeRun)),
      observer_(observer) {}

// Runs already closed, by closeAll or because another program held them, are not closed a second
// time.
StationScheduler::~StationScheduler() {
    for (Tracked& t : tracked_)
        if (t.run && !t.closed) t.run->close();
    tracked_.clear(); // each run waits for its steps
}

// The number is the 1-based position, and a Tracked entry is appended in step, which keeps
// tracked()'s index valid. A deque keeps the returned reference valid as more instruments are met.
// Duplicates and instruments not taken pass through here too.
StationInstrument& StationScheduler::meet(std::string name, DeviceIdentity device, Status status) {
    StationInstrument& instrument = instruments_.emplace_back();
    instrument.number = instruments_.size();
    instrument.name = std::move(name);
    instrument.device = std::move(device);
    instrument.status = status;
    tracked_.emplace_back();
    return instrument;
}

void StationScheduler::startRun(StationInstrument& instrument, const DeviceSelector& selector,
                                Clock::time_point now, std::string& problem) {
    Tracked& t = tracked(instrument);
    // When no run can be made, the status stays as it was and `problem` says why; callers check
    // one or the other.
    t.run = makeRun_(selector, problem);
    if (!t.run) return;
    t.since = now;
    instrument.status = Status::running;
    t.run->start();
}

std::string StationScheduler::start(Clock::time_point now) {
    // Without names, only a listed transport takes instruments at the start; unlisted ports
    // without names yield nothing.
    if (plan_.named.empty()) {
        if (plan_.listed) takeNew(listing_(), now);
        return {};
    }
    // Each name once; a port named twice (by two of its names) is one instrument.
    std::vector<StationInstrument*> fresh;
    for (const DeviceSelector& selector : plan_.named) {
        const std::string name = selectorText(selector);
        const auto same = std::find_if(instruments_.begin(), instruments_.end(), [&](auto& i) {
            // Names on a listed transport must match exactly; ports match by their resolved path,
            // so a link to /dev/ttyS0 and /dev/ttyS0 itself are one instrument.
            if (plan_.listed) return i.name == name;
            return portKey(i.name) == portKey(selector.value);
        });
        if (same != instruments_.end()) {
            // The duplicate still gets a number of its own and ends at once, pointing to the first
            // name.
            StationInstrument& again = meet(name, {}, Status::sameAs);
            again.sameAs = same->name;
            observer_.met(again);
            ended(again);
            continue;
        }
        DeviceIdentity device;
        if (!plan_.listed) device.path = selector.value;
        StationInstrument& instrument = meet(name, device, Status::looking);
        tracked(instrument).since = now;
        if (!plan_.listed) {
            std::string problem;
            startRun(instrument, selector, now, problem);
            if (!problem.empty()) {
                // One unusable port ends every instrument met so far, the failing one included,
                // and no update starts.
                closeAll(true);
                return problem;
            }
        }
        fresh.push_back(&instrument);
    }
    for (StationInstrument* instrument : fresh)
        observer_.met(*instrument);
    // Names on a listed transport are resolved against one listing at once; those not found stay
    // looking for look().
    if (plan_.listed) resolveNamed(listing_(), now);
    return {};
}

const StationInstrument* StationScheduler::already(const DeviceIdentity& device,
                                                   const StationInstrument* except) const {
    for (const StationInstrument& i : instruments_) {
        // Looking and sameAs instruments have no device of their own yet, and instruments that
        // have left may be taken up again, so none of them count.
        if (&i == except || i.status == Status::sameAs || i.status == Status::looking) continue;
        if (i.left) continue;
        if (sameDevice(i.device, device)) return &i;
    }
    return nullptr;
}

void StationScheduler::resolveNamed(const std::vector<LinkEntry>& there, Clock::time_point now) {
    for (StationInstrument& instrument : instruments_) {
        if (instrument.status != Status::looking) continue;
        std::string problem;
        const std::optional<DeviceSelector> selector =
            parseDeviceSelector(instrument.name, problem);
        std::vector<DeviceIdentity> devices;
        for (const LinkEntry& entry : there)
            devices.push_back(entry.device);
        const InstrumentChoice choice = chooseInstrument(devices, selector);
        // Unless exactly one device is chosen, the name keeps looking and is tried again at the
        // next look.
        if (choice.verdict != InstrumentChoice::Verdict::chosen) continue;
        const DeviceIdentity& device = devices[choice.chosen];
        if (const StationInstrument* first = already(device, &instrument)) {
            instrument.status = Status::sameAs;
            instrument.sameAs = first->name;
            learn(instrument.device, device);
            ended(instrument);
            continue;
        }
        learn(instrument.device, device);
        // The run is aimed at the chosen device itself rather than at the name, which might match
        // another device later. If the run cannot be made, the status stays looking.
        startRun(instrument, selectorOf(device), now, problem);
        observer_.stage(instrument);
    }
}

std::size_t StationScheduler::started() const {
    // Runs are kept after they end, so this counts every run ever started, and --count limits
    // starts in total.
    return static_cast<std::size_t>(std::count_if(
        tracked_.begin(), tracked_.end(), [](const Tracked& t) { return t.run != nullptr; }));
}

void StationScheduler::takeNew(const std::vector<LinkEntry>& there, Clock::time_point now) {
    std::vector<const LinkEntry*> fresh;
    for (const LinkEntry& entry : there) {
        // Every instrument it met and has not forgotten, or that a listing of this pass showed
        // already (its bootloader and its application at once, say), is not new.
        if (already(entry.device, nullptr)) continue;
        // A device listed twice in one pass (for example its bootloader and its application) is
        // taken only once.
        if (std::any_of(fresh.begin(), fresh.end(),
                        [&](const LinkEntry* f) { return sameDevice(f->device, entry.device); }))
            continue;
        fresh.push_back(&entry);
    }
    // Numbers and --count follow the bus order: with --count 1 and usb:1-10 and usb:1-9 new,
    // usb:1-9 runs and usb:1-10 is notTaken.
    std::sort(fresh.begin(), fresh.end(), [](const LinkEntry* a, const LinkEntry* b) {
        return placeBefore(placeOf(a->device, a->name), placeOf(b->device, b->name));
    });
    for (const LinkEntry* entry : fresh) {
        // Checked for each entry, because each startRun below raises started().
        const bool counted = plan_.count && started() >= *plan_.count;
        StationInstrument& instrument = meet(placeOf(entry->device, entry->name), entry->device,
                                             counted ? Status::notTaken : Status::looking);
        observer_.met(instrument);
        if (counted) {
            ended(instrument);
            continue;
        }
        std::string problem;
        startRun(instrument, selectorOf(entry->device), now, problem);
        // A run that could not be made ends at once as a failed update, with the problem as its
        // message.
        if (instrument.status != Status::running)
            finish(instrument, resultOf(exit_code::updateFailed, problem), Status::finished);
    }
}

void StationScheduler::follow(StationInstrument& instrument) {
    Tracked& t = tracked(instrument);
    for (StationRun::Event& event : t.run->look()) {
        switch (event.kind) {
        case StationRun::Event::Kind::stage:
            instrument.stage = event.stage;
            // Leaving the updating stage clears the flag; phase and percent keep their last
            // values.
            if (event.stage != Stage::updating) instrument.updating = false;
            observer_.stage(instrument);
            break;
        case StationRun::Event::Kind::progress:
            instrument.updating = true;
            instrument.phase = event.phase;
            instrument.percent = event.percent;
            observer_.progress(instrument);
            break;
        case StationRun::Event::Kind::notice:
            observer_.notice(instrument, event.text);
            break;
        case StationRun::Event::Kind::header:
            // The first header from any run is kept for the whole station.
            if (packageFirmware_.empty()) packageFirmware_ = event.text;
            break;
        case StationRun::Event::Kind::firmware:
            // The steps read it again after the write, before they leave the update's stage.
            (instrument.stage == Stage::updating ? instrument.firmwareAfter
                                                 : instrument.firmwareBefore) = event.text;
            break;
        }
    }
    if (const std::optional<DeviceIdentity> device = t.run->device())
        learn(instrument.device, *device);
    // Another program has it: left alone at once, and not taken up again.
    if (!t.closed && t.run->heldElsewhere()) {
        t.skipping = true;
        t.closed = true;
        t.run->close();
    }
    // A run that has not ended stays running and is followed again at the next look.
    if (!t.run->ended()) return;
    StationRun::Result result = t.run->result();
    // The run's own result is replaced: an instrument held elsewhere counts as a communication
    // fault with status inUse.
    if (t.skipping) {
        result.exitCode = exit_code::communicationFault;
        result.message = std::string(inUseText);
    }
    finish(instrument, std::move(result), t.skipping ? Status::inUse : Status::finished);
}

void StationScheduler::finish(StationInstrument& instrument, StationRun::Result result,
                              Status status) {
    instrument.status = status;
    instrument.updating = false;
    // The round that identified it has the last word on its firmware: the steps' last report
    // may be the "-" of a new round that never came.
    if (result.round) {
        instrument.firmwareBefore = result.round->firmwareBefore;
        instrument.firmwareAfter = result.round->firmwareAfter;
    }
    instrument.result = std::move(result);
    // The record is written before ended(), so recordLost is already set when the observer is
    // told.
    writeRecord(instrument);
    ended(instrument);
}

void StationScheduler::ended(StationInstrument& instrument) {
    // endings_ counts from 1 across all final statuses; endedAt is wall-clock time, not the steady
    // clock.
    instrument.endedOrder = ++endings_;
    instrument.endedAt = std::chrono::system_clock::now();
    observer_.ended(instrument);
}

void StationScheduler::writeRecord(StationInstrument& instrument) {
    if (!plan_.log || !instrument.result) return;
    const StationRun::Result& r = *instrument.result;
    // The round that identified it; for one never identified (not found, in use elsewhere) one
    // from when it was first looked for to now.
    RoundReport round = r.round.value_or(RoundReport{});
    // The steady-clock wait is converted and subtracted from wall-clock now: an instrument looked
    // for 30 s gets started = ended - 30 s.
    if (!r.round) {
        round.ended = std::chrono::system_clock::now();
        round.started =
            round.ended - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              Clock::now() - tracked(instrument).since);
    }
    round.exitCode = r.exitCode;
    round.message = r.message;
    // A failed append marks the record lost and tells everyone; exitCode() may then give
    // recordLost.
    if (plan_.log->append(recordLine(plan_.source, instrument.device, round))) return;
    instrument.recordLost = true;
    observer_.said("The record of " + instrument.place() + " could not be written.");
}

void StationScheduler::look(Clock::time_point now) {
    // When closing_ reports a close as due, every run is closed, those writing included.
    if (closing_.takeDue(writing())) closeAll(true);
    for (StationInstrument& instrument : instruments_)
        if (instrument.status == Status::running) follow(instrument);

    const bool looking =
        std::any_of(instruments_.begin(), instruments_.end(),
                    [](const StationInstrument& i) { return i.status == Status::looking; });
    const bool unnamedNew = plan_.named.empty() && plan_.waitNew && !stopping_;
    // The listing is fetched only when a name is still looked for or new instruments are taken.
    if (plan_.listed && (looking || unnamedNew)) {
        const std::vector<LinkEntry> there = listing_();
        // A finished instrument has left after forgetAfter away from the bus.
        for (StationInstrument& instrument : instruments_) {
            Tracked& t = tracked(instrument);
            // Only instruments that have ended after being found (finished or inUse) are watched
            // for leaving.
            if (instrument.status != Status::finished && instrument.status != Status::inUse)
                continue;
            const bool seen = std::any_of(there.begin(), there.end(), [&](const LinkEntry& e) {
                return sameDevice(instrument.device, e.device);
            });
            if (seen) {
                // Being seen restarts the timer: away at 0 s, seen at 5 s, away again at 8 s means
                // left at 18 s.
                t.awaySince.reset();
                continue;
            }
            if (!t.awaySince) t.awaySince = now;
            // `left` is never cleared, so the device counts as new if it is seen again.
            if (now - *t.awaySince >= forgetAfter) instrument.left = true;
        }
        if (looking) resolveNamed(there, now);
        if (unnamedNew) takeNew(there, now);
    }
    // --wait: a named instrument not found in time is given up.
    for (StationInstrument& instrument : instruments_) {
        const Tracked& t = tracked(instrument);
        // A waitSeconds of 0 means a name is looked for without end; `since` is when looking
        // began.
        if (instrument.status != Status::looking || plan_.waitSeconds == 0) continue;
        if (now - t.since < std::chrono::seconds(plan_.waitSeconds)) continue;
        finish(instrument,
               resultOf(exit_code::cancelled, resultText(exit_code::cancelled, false) +
                                                  ": none matches " + instrument.name + " within " +
                                                  std::to_string(plan_.waitSeconds) + " s"),
               Status::finished);
    }
}

bool StationScheduler::writing() const {
    for (const Tracked& t : tracked_)
        if (t.run && !t.run->ended() && t.run->writing()) return true;
    return false;
}

void StationScheduler::closeAll(bool alsoWriting) {
    // Also stops takeNew and makes takesNew() false.
    stopping_ = true;
    for (StationInstrument& instrument : instruments_) {
        Tracked& t = tracked(instrument);
        if (instrument.status == Status::looking) {
            // Instruments still looked for get a cancelled result at once, with a record.
            finish(instrument,
                   resultOf(exit_code::cancelled, resultText(exit_code::cancelled, false)),
                   Status::finished);
            continue;
        }
        if (instrument.status != Status::running || t.closed) continue;
        // A writing run spared here is not marked closed, so a later closeAll(true) can still
        // close it.
        if (!alsoWriting && t.run->writing()) continue;
        t.closed = true;
        t.run->close();
    }
}

void StationScheduler::interrupt(CloseRequests::From from, Clock::time_point now) {
    // CloseRequests picks the action from the source and from whether anything is being written.
    switch (closing_.request(from, writing(), now)) {
    case CloseRequests::Action::close:
        closeAll(true);
        break;
    case CloseRequests::Action::warn:
        observer_.said(std::string(stopWarning) + " Press Ctrl-C again within " +
                       std::to_string(CloseRequests::confirmWithin.count()) + " s to stop.");
        break;
    case CloseRequests::Action::wait:
        // Those being written go on to their end; nothing else starts.
        closeAll(false);
        observer_.said("The updates go on to their end; then the program ends.");
        break;
    case CloseRequests::Action::none:
        break;
    }
}

bool StationScheduler::takesNew() const {
    // Once --count runs have started, no more are taken, even before any of them ends.
    const bool counted = plan_.count && started() >= *plan_.count;
    return plan_.named.empty() && plan_.waitNew && !stopping_ && !counted;
}

bool StationScheduler::done() const {
    for (const StationInstrument& i : instruments_)
        if (i.status == Status::running || i.status == Status::looking) return false;
    // Looking for new ones goes on until interrupted, or once --count have started.
    return !takesNew();
}

int StationScheduler::exitCode() const {
    bool tried = false;
    bool lost = false;
    // Starting above cancelled lets std::min keep the lowest failing code: results 0, 3 and 5 give
    // 3.
    int first = exit_code::cancelled + 1;
    for (const StationInstrument& i : instruments_) {
        lost = lost || i.recordLost;
        if (!i.result) continue;
        tried = true;
        if (i.result->exitCode != exit_code::updated) first = std::min(first, i.result->exitCode);
    }
    // No result at all is success only with --wait-new.
    if (!tried) return plan_.waitNew ? exit_code::updated : exit_code::cancelled;
    // A lowest code above cancelled falls through to the record check.
    if (first <= exit_code::cancelled) return first;
    return lost ? exit_code::recordLost : exit_code::updated;
}

StationScheduler::Counts StationScheduler::counts() const {
    Counts counts;
    for (const StationInstrument& i : instruments_) {
        // A running instrument whose stage is absent or still waiting has not been found yet, so
        // it counts as waiting.
        const bool found = i.stage && *i.stage != Stage::waiting && *i.stage != Stage::waitingAgain;
        if (i.status == Status::looking || (i.status == Status::running && !found))
            ++counts.waiting;
        else if (i.status == Status::running)
            ++counts.running;
        else if (i.result)
            ++(i.result->exitCode == exit_code::updated ? counts.updated : counts.failed);
    }
    return counts;
}

std::string StationScheduler::reason(const StationInstrument& instrument) const {
    if (!instrument.result) return {};
    const StationRun::Result& result = *instrument.result;
    // Left alone: no page says that.
    const std::optional<Stage> stage =
        instrument.status == Status::inUse ? std::nullopt : resultStage(result.exitCode);
    std::string words = stage && plan_.pageWords ? plan_.pageWords(*stage) : std::string();
    // An empty page text falls back to the result's own message.
    return words.empty() ? result.message : words;
}

std::string StationScheduler::reasonInFull(const StationInstrument& instrument) const {
    const std::string words = reason(instrument);
    // When the reason already is the message, it is not repeated in parentheses.
    if (!instrument.result || words == instrument.result->message) return words;
    return words + " (" + instrument.result->message + ")";
}

std::string StationScheduler::summary() const {
    const Counts tally = counts();
    std::size_t lost = 0;
    std::vector<std::string> failed;
    for (const StationInstrument& i : instruments_) {
        if (i.recordLost) ++lost;
        if (!i.result || i.result->exitCode == exit_code::updated) continue;
        const std::string place = i.place();
        const std::string serial = printable(i.device.serial);
        // A printable serial gives "sn:SERIAL at PLACE"; otherwise the place alone names it.
        failed.push_back((serial.empty() ? place : "sn:" + serial + " at " + place) + ": " +
                         reasonInFull(i));
    }
    // Instruments that are only running, looking, not taken or duplicates still give "no
    // instruments found".
    if (tally.updated == 0 && failed.empty()) return "no instruments found";
    std::string text = std::to_string(tally.updated) + " updated";
    if (!failed.empty()) {
        text += ", " + std::to_string(failed.size()) + " failed: ";
        for (std::size_t i = 0; i < failed.size(); ++i)
            text += (i > 0 ? "; " : "") + failed[i];
    }
    if (lost > 0)
        text += "; " + std::to_string(lost) + (lost == 1 ? " record" : " records") +
                " could not be written";
    return text;
}

} // namespace fwup
