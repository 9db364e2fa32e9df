/*
 * StationSession builds a station once from the command-line settings: one device directory shared
 * by a scout engine, which only lists instruments, and by every run's engine, plus a scheduler
 * made on the first request. StationFeed drives that scheduler for a window. start() takes the
 * first look and then starts a thread that looks every 100 ms. After each look, publish() rebuilds
 * the board and stores it under mutex_, calling the change callback only when the board differs.
 * The window's thread reads board() and calls stop(), and the destructor sets quit_ and joins the
 * thread.
 */
#include "app/station_session.h"

#include "app/page_markup.h"
#include "engine/station_run.h"
#include "engine/update_engine.h"
#include "engine/update_record.h"
#include "platform/resources.h"

#include <chrono>

namespace fwup {

namespace {

using Clock = std::chrono::steady_clock;

// How often the station looks at its instruments.
constexpr std::chrono::milliseconds lookInterval{100};

// The words of the wizard's page for `stage`, for a station's reasons; "" without such a page.
std::string stageWords(const Resources& resources, Stage stage) {
    // Without a page for this stage, the reasons get an empty string.
    const std::optional<PageParts> page = productPage(resources, stage);
    return page ? pageWords(page->text) : std::string();
}

} // namespace

StationSession::StationSession(const Resources& resources, const StationSettings& settings)
    : resources_(resources), settings_(settings), devices_(makeDeviceDirectory()),
      scout_(std::make_unique<UpdateEngine>(
          resources, EngineSetup{.words = settings.words, .devices = devices_})),
      product_(recordSource(resources, settings.stationName).product) {}

StationSession::~StationSession() = default;

bool StationSession::hasTransport() const {
    return scout_->hasTransport();
}

StationScheduler& StationSession::scheduler(StationObserver& observer) {
    // Later calls return the same scheduler, which keeps reporting to the first observer and
    // ignores the one given now.
    if (scheduler_) return *scheduler_;
    // Without --wait, a named instrument is waited for zero seconds.
    const unsigned waitSeconds = settings_.waitSeconds.value_or(0);
    StationPlan plan{.named = settings_.devices,
                     .listed = !scout_->needsPort(),
                     .waitNew = settings_.waitNew,
                     .count = settings_.count,
                     .waitSeconds = waitSeconds,
                     .source = recordSource(resources_, settings_.stationName),
                     .log = settings_.log,
                     .pageWords = [this](Stage stage) { return stageWords(resources_, stage); }};
    const auto makeRun = [this, waitSeconds](const DeviceSelector& selector, std::string& problem) {
        // A selector counts as a port path if any of its occurrences was given with --port.
        // Indexes past the end of `ports` count as not ports.
        bool asPort = false;
        for (std::size_t k = 0; k < settings_.devices.size(); ++k)
            if (settings_.devices[k] == selector && k < settings_.ports.size() &&
                settings_.ports[k])
                asPort = true;
        return makeEngineRun(resources_, EngineSetup{.words = settings_.words, .devices = devices_},
                             selector, asPort, waitSeconds, problem);
    };
    // Instruments are found through the scout, and each run gets its own engine on the same device
    // directory.
    return scheduler_.emplace(
        std::move(plan), [this] { return scout_->listInstruments(); }, makeRun, observer);
}

StationFeed::StationFeed(StationSession& session)
    : session_(session), scheduler_(session.scheduler(*this)) {}

StationFeed::~StationFeed() {
    {
        std::lock_guard lock(mutex_);
        // quit_ is set under the lock before notifying, so the wait's predicate sees it. The join
        // happens only if start() launched the thread.
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::string StationFeed::start() {
    // When there is a problem, no board is published and no thread is started.
    if (std::string problem = scheduler_.start(Clock::now()); !problem.empty()) return problem;
    publish();
    thread_ = std::thread([this] { loop(); });
    return {};
}

void StationFeed::onChange(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

StationBoard StationFeed::board() const {
    std::lock_guard lock(mutex_);
    return board_;
}

void StationFeed::stop() {
    {
        std::lock_guard lock(mutex_);
        stopAsked_ = true;
    }
    wake_.notify_all();
}

void StationFeed::notice(const StationInstrument& instrument, const std::string& text) {
    said_ = instrument.place() + ": " + text;
}

void StationFeed::said(const std::string& text) {
    said_ = text;
}

void StationFeed::loop() {
    bool stopped = false;
    while (true) {
        bool stopNow = false;
        {
            std::unique_lock lock(mutex_);
            // The wait ends early for quit_ or a stop not yet handled. Excluding a handled stop
            // keeps the loop at one look per interval after stopping.
            wake_.wait_for(lock, lookInterval, [&] { return quit_ || (stopAsked_ && !stopped); });
            if (quit_) break;
            stopNow = stopAsked_ && !stopped;
        }
        // The person asked in the window, and was asked first while a write went on: as a
        // request from elsewhere, it closes every run at once.
        if (stopNow) {
            stopped = true;
            scheduler_.interrupt(CloseRequests::From::process, Clock::now());
        }
        scheduler_.look(Clock::now());
        publish();
    }
}

void StationFeed::publish() {
    StationBoard board = stationBoard(scheduler_, session_.product());
    board.said = said_;
    std::lock_guard lock(mutex_);
    // Unchanged looks do not wake the window. changed_ runs with mutex_ held, so it must not call
    // board(), onChange() or stop() on this thread.
    if (board == board_) return;
    board_ = std::move(board);
    if (changed_) changed_();
}

} // namespace fwup
