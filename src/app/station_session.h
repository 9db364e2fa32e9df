#pragma once

#include "app/station_board.h"
#include "engine/station_scheduler.h"
#include "link/device_identity.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fwup {

class DeviceDirectory;
class RecordFile;
class Resources;
class UpdateEngine;

// What a station is told on the command line.
struct StationSettings {
    std::vector<std::string> words;      // the program's words, for every instrument
    std::vector<DeviceSelector> devices; // --port, then --device: these only; none: all there
    std::vector<bool> ports;             // for each of `devices`: a port given by path (--port)
    bool waitNew = false;                // --wait-new: keep going, update each one plugged in
    std::optional<unsigned> count;       // --count: start at most so many
    std::optional<unsigned> waitSeconds; // --wait: how long a named instrument is waited for
    RecordFile* log = nullptr;           // --log: one record per instrument with a result
    std::string stationName;             // --station-name: said in every record
};

// A station as every view makes it: one directory of the devices present for a scout (which
// lists the product's instruments and is never started) and every instrument's run, the plan
// from the command line, and the scheduler over them, which reports to the view's observer.
class StationSession {
public:
    StationSession(const Resources& resources, const StationSettings& settings);
    ~StationSession();
    StationSession(const StationSession&) = delete;
    StationSession& operator=(const StationSession&) = delete;

    // False when the product has no transport: no station can run.
    bool hasTransport() const;
    // The scheduler, made once, reporting to `observer`.
    StationScheduler& scheduler(StationObserver& observer);
    // The product's name, which heads every view.
    const std::string& product() const { return product_; }

private:
    const Resources& resources_;
    const StationSettings& settings_;
    std::shared_ptr<DeviceDirectory> devices_;
    std::unique_ptr<UpdateEngine> scout_;
    std::string product_;
    std::optional<StationScheduler> scheduler_;
};

// A station for a window: the scheduler looks every 100 ms on a thread of its own, and the
// window is told whenever the board changed (on that thread: it wakes the window's thread,
// which takes board()). The window's Stop closes every run; a write under
// way finishes its block and nothing follows it.
class StationFeed final : private StationObserver {
public:
    explicit StationFeed(StationSession& session);
    // Stops the station and waits for its thread.
    ~StationFeed() override;
    StationFeed(const StationFeed&) = delete;
    StationFeed& operator=(const StationFeed&) = delete;

    // The first look; "" and the thread started, or why a port named cannot be used (nothing
    // is started then).
    std::string start();
    // What to call when the board has changed; any thread.
    void onChange(std::function<void()> changed);
    // The board as last drawn up; any thread.
    StationBoard board() const;
    // Stops the station; any thread.
    void stop();

private:
    void met(const StationInstrument&) override {}
    void stage(const StationInstrument&) override {}
    void progress(const StationInstrument&) override {}
    void notice(const StationInstrument& instrument, const std::string& text) override;
    void ended(const StationInstrument&) override {}
    void said(const std::string& text) override;
    void loop();
    void publish();

    StationSession& session_;
    StationScheduler& scheduler_;
    std::string said_; // the station's thread only
    mutable std::mutex mutex_;
    std::function<void()> changed_; // under mutex_
    std::condition_variable wake_;
    StationBoard board_;     // under mutex_
    bool stopAsked_ = false; // under mutex_
    bool quit_ = false;      // under mutex_: the feed goes
    std::thread thread_;
};

} // namespace fwup
