/*
 * Writes the protocol trace to an already open file through a background writer thread, so tracing
 * threads only format a line and append it to a mutex-guarded queue. Each line is stamped with the
 * steady-clock time it was queued, and the writer later prints it as seconds since the trace
 * object was made. The writer takes the whole queue at once and prints outside the lock.
 * Destruction sets the ending flag, waits until the writer has drained everything queued, and then
 * closes the file.
 */
#include "driver/protocol_trace.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace fwup {

namespace {

using Clock = std::chrono::steady_clock;

// Lines are queued by the tracing threads and written by the writer thread.
class TraceFile final : public ProtocolTrace {
public:
    explicit TraceFile(std::FILE* file) : file_(file), start_(Clock::now()) {
        // Started in the constructor body, after file_, start_ and the guarded members exist,
        // because the writer reads all of them.
        writer_ = std::thread([this] { write(); });
    }

    ~TraceFile() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so the writer cannot miss it between checking its predicate and
            // starting to wait.
            ending_ = true;
        }
        queued_.notify_one();
        // Joined before fclose because the writer may still be printing its last batch.
        writer_.join();
        std::fclose(file_);
    }

    void transfer(Direction direction, std::span<const std::uint8_t> bytes,
                  std::string_view what) override {
        queue(traceLine(direction, bytes, what));
    }

    void note(std::string_view what) override { queue("-- " + std::string(what)); }

private:
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    void queue(std::string text) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back({Clock::now(), std::move(text)});
        }
        queued_.notify_one();
    }

    void write() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate also covers lines queued before the writer first waits, and spurious
            // wakeups.
            queued_.wait(lock, [this] { return !lines_.empty() || ending_; });
            std::deque<Line> batch;
            batch.swap(lines_);
            // Read together with the swap. A line queued after this point is caught by the check
            // below, so the writer exits only when it has seen ending and the queue is empty
            // again.
            const bool last = ending_;
            lock.unlock();
            for (const Line& line : batch) {
                const double seconds = std::chrono::duration<double>(line.at - start_).count();
                std::fprintf(file_, "%.6f %s\n", seconds, line.text.c_str());
            }
            std::fflush(file_);
            lock.lock();
            if (last && lines_.empty()) return;
        }
    }

    std::FILE* file_;
    const Clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Line> lines_; // guarded by mutex_
    bool ending_ = false;    // guarded by mutex_
    std::thread writer_;
};

} // namespace

std::string traceLine(ProtocolTrace::Direction direction, std::span<const std::uint8_t> bytes,
                      std::string_view what) {
    // Each byte becomes a space and two upper-case hex digits: 200 gives 200>>4 = 12 and 200&15 =
    // 8, so " C8".
    std::string line = direction == ProtocolTrace::Direction::tx ? "tx" : "rx";
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        line += ' ';
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    if (!what.empty()) line += "  " + std::string(what);
    return line;
}

std::unique_ptr<ProtocolTrace> openTraceFile(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write the trace file " + path;
        return nullptr;
    }
    try {
        return std::make_unique<TraceFile>(file);
    } catch (const std::exception&) { // no thread to write it
        std::fclose(file);
        error = "cannot start writing the trace file " + path;
        return nullptr;
    }
}

} // namespace fwup
