#pragma once

#include "engine/close_requests.h"
#include "engine/run_result.h"
#include "engine/stages.h"
#include "engine/update_record.h"
#include "link/device_identity.h"
#include "link/link_entry.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fwup {

class RecordFile;

// One instrument's run at a station: an engine of its own that answers every stage by itself
// (makeEngineRun), or a test's stand-in. Asked by the station's thread only.
class StationRun {
public:
    // What its steps reported, in order.
    struct Event {
        // header: the package's firmware (`text`), once the package is loaded; firmware: the
        // instrument's firmware as read ("-": none read), before its write and again after it.
        enum class Kind { stage, progress, notice, header, firmware };
        Kind kind = Kind::stage;
        Stage stage = Stage::waiting;
        WritePhase phase = WritePhase::erase;
        std::uint32_t percent = 0;
        std::string text;
    };
    // How it ended.
    struct Result {
        int exitCode = exit_code::cancelled;
        std::string message; // the result in words, with the job's own message
        UpdateReport update; // its update: the firmware before and after, whether it was cut
        // The round that identified the instrument, for its record; none when none did.
        std::optional<RoundReport> round;
    };

    virtual ~StationRun() = default;
    virtual void start() = 0;
    // Ends the run; it sticks. A write under way finishes its block and nothing follows it.
    virtual void close() = 0;
    // The reports since the last look. A run whose instrument was not there within --wait gives
    // it up here.
    virtual std::vector<Event> look() = 0;
    // True while the instrument's flash is written.
    virtual bool writing() const = 0;
    // Another program (another updater, a terminal program) held the instrument before this run
    // had it: nothing was done to it.
    virtual bool heldElsewhere() const = 0;
    virtual bool ended() const = 0;
    // The device its transport chose, as it last knew it; none while it chose none.
    virtual std::optional<DeviceIdentity> device() const = 0;
    // Once ended.
    virtual Result result() = 0;
};

// One instrument as a station follows it.
struct StationInstrument {
    enum class Status {
        looking,  // named, not found yet: nothing runs for it
        running,  // its run goes on
        finished, // its run has ended (or it was never found): its result is final
        inUse,    // another program had it: left alone, a failure (exit 2)
        sameAs,   // named again: the instrument another name of the station names
        notTaken, // --count was reached before it: left untouched
    };

    std::size_t number = 0; // in the order met, from 1
    std::string name;       // as named (--device), or as found (its place)
    DeviceIdentity device;  // what the listing and its transport showed of it
    Status status = Status::looking;
    std::optional<Stage> stage;
    bool updating = false; // its flash is written: the phase and the percentage count
    std::optional<WritePhase> phase;
    std::uint32_t percent = 0;
    // Its firmware as its run read it before the write and after it ("" not read, "-" none);
    // once it has a result, as the round that identified it says.
    std::string firmwareBefore;
    std::string firmwareAfter;
    std::string sameAs; // Status::sameAs: the name of the instrument it is
    std::optional<StationRun::Result> result;
    bool recordLost = false; // its record could not be written
    // Once its status is final: the order it became final in (from 1), and when.
    std::size_t endedOrder = 0;
    std::chrono::system_clock::time_point endedAt{};
    // Finished, and away from the bus for so long (forgetAfter) that it has left: a station that
    // waits for new instruments gives its place to the next.
    bool left = false;

    // Where it is: "usb:LOCATION", else "sn:SERIAL" (a USB device whose place the system does
    // not tell), else its path, else as named.
    std::string place() const;
};

// The order of places on the bus: numbers by their value ("usb:1-9" before "usb:1-10"), the
// rest as text.
bool placeBefore(const std::string& a, const std::string& b);

// What a station's view is told, on the station's thread.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    // A new instrument, whatever its status.
    virtual void met(const StationInstrument& instrument) = 0;
    virtual void stage(const StationInstrument& instrument) = 0;
    virtual void progress(const StationInstrument& instrument) = 0;
    virtual void notice(const StationInstrument& instrument, const std::string& text) = 0;
    // Its status is final: a result, left alone (in use), the same as another, not taken.
    virtual void ended(const StationInstrument& instrument) = 0;
    // What the station says to all (a warning before a stop, a record that was lost).
    virtual void said(const std::string& text) = 0;
};

// What a station is told.
struct StationPlan {
    // --device (and --port): these only, each once; none: every instrument the listing shows.
    std::vector<DeviceSelector> named = {};
    // The transport lists the product's instruments (USB); otherwise (RS232, whose ports may
    // hold other equipment) each port named is an instrument and nothing else is.
    bool listed = true;
    bool waitNew = false;               // --wait-new: take up each instrument that comes
    std::optional<unsigned> count = {}; // --count: start at most so many
    unsigned waitSeconds = 0;           // --wait: how long a named one is looked for; 0: no end
    RecordSource source = {};           // what the records name besides the instrument
    RecordFile* log = nullptr;          // --log: one record per instrument with a result
    // The words of the wizard's page for a stage (its text lines without their marks), which
    // name a failure or refusal; none, or "": the result's own words.
    std::function<std::string(Stage)> pageWords = {};
};

// The rules of a station, apart from any view: which instruments, each exactly once (names that
// resolve to one instrument share it, an instrument that comes back after its update or that
// another program has is not taken up again); new, running, finished and forgotten (10 s away
// from the bus); --count, --wait-new and --wait; interrupts and hang-ups by the wizard's rules;
// the exit code's order, the summary and the records. Its owner gives it the listing of the
// instruments there and a way to start a run, calls look() about every 100 ms with the time, and
// hands interrupts on.
class StationScheduler {
public:
    using Clock = std::chrono::steady_clock;
    using Listing = std::function<std::vector<LinkEntry>()>;
    // A run for the instrument `selector` names (for RS232 a port, put into the table); none,
    // with `problem`, when it cannot be made (a port path that cannot be used).
    using MakeRun =
        std::function<std::unique_ptr<StationRun>(const DeviceSelector&, std::string& problem)>;

    // How long an instrument that has finished may be away from the bus and still be the one
    // that was updated (a restart into its application takes a few seconds at most).
    static constexpr std::chrono::seconds forgetAfter{10};

    StationScheduler(StationPlan plan, Listing listing, MakeRun makeRun, StationObserver& observer);
    // Closes every run still going and waits for it.
    ~StationScheduler();
    StationScheduler(const StationScheduler&) = delete;
    StationScheduler& operator=(const StationScheduler&) = delete;

    // The first look; "" or why a port named cannot be used (nothing is started then).
    std::string start(Clock::time_point now);
    void look(Clock::time_point now);
    // Ctrl-C (typed), SIGTERM (process), SIGHUP (hang-up), by CloseRequests: a hang-up closes
    // every run that is not writing and lets those writing finish; nothing new is taken up after
    // any of them.
    void interrupt(CloseRequests::From from, Clock::time_point now);

    // True once nothing runs or is looked for any more.
    bool done() const;
    // True while any instrument's flash is written.
    bool writing() const;
    // True while instruments that come are taken up (--wait-new, until stopped).
    bool takesNew() const;
    const StationPlan& plan() const { return plan_; }
    // 0 when every instrument tried was updated; otherwise the first of 1 to 6 that one of them
    // ended with; 7 when only records were lost; 6 when there were none at all (but with
    // --wait-new).
    int exitCode() const;
    // "3 updated, 1 failed: sn:A2 at usb:1-6:1.0: <its reason in full>"; the records that could
    // not be written; "no instruments found".
    std::string summary() const;
    const std::deque<StationInstrument>& instruments() const { return instruments_; }

    // How many instruments wait to be found or identified, run, were updated, failed (refusals
    // and those left alone as in use included); those not taken or named twice count nowhere.
    struct Counts {
        std::size_t waiting = 0;
        std::size_t running = 0;
        std::size_t updated = 0;
        std::size_t failed = 0;

        friend bool operator==(const Counts&, const Counts&) = default;
    };
    Counts counts() const;
    // The package's firmware, as the first run that loaded the package said; "" before.
    const std::string& packageFirmware() const { return packageFirmware_; }
    // Why an instrument with a result did not get the update, in the words of the wizard's page
    // for its result (the plan's pageWords), else in the result's own; "updated" for one that
    // did.
    std::string reason(const StationInstrument& instrument) const;
    // The reason with the result's whole message: the job's or the device's own words, the rule
    // that refused, what an interrupted write left.
    std::string reasonInFull(const StationInstrument& instrument) const;

private:
    struct Tracked {
        std::unique_ptr<StationRun> run;
        Clock::time_point since{};                  // started, or looked for since
        std::optional<Clock::time_point> awaySince; // finished: since when not on the bus
        bool closed = false;
        bool skipping = false; // closed as another program had it
    };

    StationInstrument& meet(std::string name, DeviceIdentity device,
                            StationInstrument::Status status);
    void startRun(StationInstrument& instrument, const DeviceSelector& selector,
                  Clock::time_point now, std::string& problem);
    void follow(StationInstrument& instrument);
    void finish(StationInstrument& instrument, StationRun::Result result,
                StationInstrument::Status status);
    void resolveNamed(const std::vector<LinkEntry>& there, Clock::time_point now);
    void takeNew(const std::vector<LinkEntry>& there, Clock::time_point now);
    // The instrument (but `except`) that is the device `device`, if any still counts.
    const StationInstrument* already(const DeviceIdentity& device,
                                     const StationInstrument* except) const;
    void closeAll(bool alsoWriting);
    // Its status is final: stamped and told.
    void ended(StationInstrument& instrument);
    std::size_t started() const;
    void writeRecord(StationInstrument& instrument);
    Tracked& tracked(const StationInstrument& instrument) {
        return tracked_[instrument.number - 1];
    }

    StationPlan plan_;
    Listing listing_;
    MakeRun makeRun_;
    StationObserver& observer_;
    std::deque<StationInstrument> instruments_; // stable references
    std::deque<Tracked> tracked_;               // by number - 1
    CloseRequests closing_;
    bool stopping_ = false; // no new instrument is taken up
    std::size_t endings_ = 0;
    std::string packageFirmware_;
};

} // namespace fwup
