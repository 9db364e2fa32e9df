/*
 * Tests the pseudo-terminal server and the simulator executable from the updater's side. In the
 * threaded tests, PtyServer::serve runs an RsSession on its own thread while Port writes requests
 * and reads answers on the pty. Each test then ends serving in a different way: through a stop
 * event, an unplug fault, or closing the port after a start request. The ServeEnd result is read
 * only after the thread is joined. SimProcess spawns the executable with its stdout on a pipe and
 * reads the PORT line. The tests then talk through the link and check the summary, the dump and
 * the exit status.
 */
#include "instrument-sim/application.h"
#include "instrument-sim/pty_server.h"
#include "instrument-sim/stop_source.h"
#include "sim/sim_test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fwup::sim::test {
namespace {

constexpr int generousMs = 10'000;

// The updater's end of the line.
class Port {
public:
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal. isOpen relies
    // on FileDescriptor's bool conversion.
    explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    bool isOpen() const { return static_cast<bool>(fd_); }
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

    // A short write fails the test through ASSERT, which returns only from send, not from the
    // test.
    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Up to `count` bytes; fewer only when nothing more comes within the generous bound.
    Bytes receive(std::size_t count) {
        Bytes out;
        while (out.size() < count) {
            pollfd pfd{fd_.get(), POLLIN, 0};
            // Stops on a timeout, a poll error, or events without POLLIN, such as a hang-up alone.
            if (poll(&pfd, 1, generousMs) <= 0 || !(pfd.revents & POLLIN)) break;
            std::uint8_t buffer[512];
            const ssize_t n =
                ::read(fd_.get(), buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    // Reads a 7-byte head, then byte 1's count plus two more bytes. When frame[1] is 10, that is
    // 12 more bytes, 19 in all. A short head is returned as it is.
    Bytes receiveFrame() {
        Bytes frame = receive(7);
        if (frame.size() == 7) {
            const Bytes rest = receive(frame[1] + 2u);
            frame.insert(frame.end(), rest.begin(), rest.end());
        }
        return frame;
    }

private:
    FileDescriptor fd_;
};

// The bool parameter is the pace option given to serve.
class SimPty : public ::testing::TestWithParam<bool> {};

TEST_P(SimPty, ServesAConversationUntilStopped) {
    std::string error;
    auto server = PtyServer::open(error);
    ASSERT_TRUE(server) << error;
    FlashModel flash;
    RsSession session(flash, BootloaderIdentity{});
    TurnaroundStats turnaround;
    StopEvent stop;
    ServeEnd end = ServeEnd::failed;
    // end is written by the serving thread and read only after join.
    std::thread serving(
        [&] { end = server->serve(session, turnaround, {.pace = GetParam()}, stop.fd()); });

    Port port(server->portPath());
    ASSERT_TRUE(port.isOpen());
    termios tio{};
    ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    // A pty keeps no parity bit; size, speed and raw mode are what it can show.
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB), static_cast<tcflag_t>(CS8));
    // Raw mode: canonical input, echo and signal characters are all off.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);

    port.send(request(0));
    const auto identify = parseResponse(port.receiveFrame());
    ASSERT_TRUE(identify);
    EXPECT_EQ(identify->command, 0);

    // The second block's address is the first's plus its 236 bytes (0xEC). Each block is answered
    // by a single byte.
    port.send(request(2, join({le32(0x104000), Bytes(236, 0x5A)})));
    EXPECT_EQ(port.receive(1), Bytes{0x90});
    port.send(request(2, join({le32(0x1040EC), Bytes{1, 2, 3, 4}})));
    EXPECT_EQ(port.receive(1), Bytes{0x90});
    port.send(request(7));
    EXPECT_EQ(port.receive(1), Bytes{0x90});

    // serve watches the stop event's fd. Flash and counters are read after join, so the thread has
    // finished with them.
    stop.raise();
    serving.join();
    EXPECT_EQ(end, ServeEnd::stopped);
    EXPECT_EQ(flash.byteAt(0x1040EC), 1);
    EXPECT_EQ(turnaround.count(), 2u); // one per acknowledged block
}

INSTANTIATE_TEST_SUITE_P(Pacing, SimPty, ::testing::Bool());

TEST(SimPtyFaults, UnplugClosesTheLine) {
    std::string error;
    auto server = PtyServer::open(error);
    ASSERT_TRUE(server) << error;
    FlashModel flash;
    FaultPlan faults;
    ASSERT_EQ(faults.add("unplug@first"), "");
    RsSession session(flash, BootloaderIdentity{}, std::move(faults));
    TurnaroundStats turnaround;
    ServeEnd end = ServeEnd::failed;
    Port port(server->portPath());
    ASSERT_TRUE(port.isOpen());
    // -1 gives serve no stop event, so it can end only through the line.
    std::thread serving([&] { end = server->serve(session, turnaround, {}, -1); });

    // With unplug@first, the first request ends the line. The test sees POLLHUP, and read returns
    // 0 or -1.
    port.send(request(2, join({le32(0x104000), Bytes{1, 2, 3, 4}})));
    pollfd pfd{port.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, generousMs), 1);
    EXPECT_TRUE(pfd.revents & POLLHUP);
    std::uint8_t byte = 0;
    EXPECT_LE(::read(port.fd(), &byte, 1), 0);
    serving.join();
    EXPECT_EQ(end, ServeEnd::hungUp);
}

TEST(SimPtyFaults, ExitAfterStartEndsOnceTheAcknowledgementIsTaken) {
    std::string error;
    auto server = PtyServer::open(error);
    ASSERT_TRUE(server) << error;
    FlashModel flash;
    RsSession session(flash, BootloaderIdentity{});
    TurnaroundStats turnaround;
    ServeEnd end = ServeEnd::failed;
    Port port(server->portPath());
    ASSERT_TRUE(port.isOpen());
    std::thread serving(
        [&] { end = server->serve(session, turnaround, {.exitAfterStart = true}, -1); });

    // Command 4 is answered with 10 bytes before the start request.
    port.send(request(4));
    EXPECT_EQ(port.receive(10).size(), 10u);
    port.send(request(7));
    EXPECT_EQ(port.receive(1), Bytes{0x90});
    // serve reports started only once the port is closed.
    port.close(); // as the updater does after starting the application
    serving.join();
    EXPECT_EQ(end, ServeEnd::started);
}

// The executable itself: options, the PORT line, the link, the summary and the dump.
class SimProcess {
public:
    // The child's stdout goes to the pipe's write end, and the child closes its copy of the read
    // end. The program path is inserted as argv[0]. The char* pointers point into args, which
    // outlives the spawn call. On a pipe or spawn failure, pid_ stays -1.
    explicit SimProcess(std::vector<std::string> args) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        FileDescriptor readEnd(pipeFds[0]);
        FileDescriptor writeEnd(pipeFds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, readEnd.get());
        args.insert(args.begin(), INSTRUMENT_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, INSTRUMENT_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        stdout_ = std::move(readEnd);
    }
    // Kills and reaps the child only if wait has not already reaped it; wait sets pid_ to -1.
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads one byte at a time so nothing after the newline is taken. It stops at 200 characters,
    // at a timeout, or at end of file.
    std::string firstLine() {
        std::string line;
        char c = 0;
        while (line.size() < 200) {
            pollfd pfd{stdout_.get(), POLLIN, 0};
            if (poll(&pfd, 1, generousMs) <= 0 || ::read(stdout_.get(), &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }
    void terminate() { kill(pid_, SIGTERM); }
    // Exit status, or -1 when it does not end within the generous bound.
    int wait() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    FileDescriptor stdout_;
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id keeps scratch names apart between test processes that run at the same time.
std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::path(::testing::TempDir()) /
           ("sim-" + std::to_string(getpid()) + "-" + name);
}

TEST(SimExecutable, RunsUntilStartThenWritesSummaryAndDump) {
    const auto link = scratch("port");
    const auto summary = scratch("summary.txt");
    const auto dump = scratch("flash.bin");
    SimProcess sim({"--exit-after-start", "--link", link.string(), "--summary", summary.string(),
                    "--dump", dump.string(), "--app-version", "1.4.0.100", "--fault", "checksum"});
    const std::string line = sim.firstLine();
    ASSERT_TRUE(line.starts_with("PORT /dev/")) << line;
    // substr(5) drops "PORT ", leaving the pty path that the link must point to.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), line.substr(5));

    Port port(link.string());
    ASSERT_TRUE(port.isOpen());
    // Request 8 at 0x17FFF8 with length 8 returns the seal, which is read at offset 10 of the
    // answer's data.
    port.send(request(8, join({le32(0x17FFF8), Bytes{8}})));
    const auto seal = parseResponse(port.receiveFrame());
    ASSERT_TRUE(seal);
    EXPECT_EQ(readLe32(seal->data, 10), 0x87654321u);
    port.send(request(7));
    EXPECT_EQ(port.receive(1), Bytes{0x90});
    port.close();
    EXPECT_EQ(sim.wait(), 0);

    // The link is removed once the simulator exits.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    const std::string text = readText(summary);
    EXPECT_NE(text.find("start=1 read=1"), std::string::npos) << text;
    EXPECT_NE(text.find("result: unchanged"), std::string::npos) << text;
    EXPECT_NE(text.find("seal: 0x87654321"), std::string::npos) << text;
    EXPECT_NE(text.find("started: yes"), std::string::npos) << text;
    // The checksum fault was planned, but no checksum request was made, so it never fired.
    EXPECT_NE(text.find("fault: checksum not fired"), std::string::npos) << text;

    const std::string flash = readText(dump);
    ASSERT_EQ(flash.size(), 0x7BFFCu + 4);
    // The dump ends with the seal in little-endian order: 0x87654321 is stored as 21 43 65 87.
    EXPECT_EQ(flash.substr(0x7BFFC), "\x21\x43\x65\x87");
    EXPECT_EQ(flash.substr(0x40 + 0x120, 16), "V001.004.000-100");
    std::filesystem::remove(summary);
    std::filesystem::remove(dump);
}

TEST(SimExecutable, StopsOnSigtermAndReportsABlankInstrument) {
    const auto summary = scratch("blank-summary.txt");
    SimProcess sim({"--blank", "--summary", summary.string()});
    ASSERT_TRUE(sim.firstLine().starts_with("PORT /dev/"));
    sim.terminate();
    EXPECT_EQ(sim.wait(), 0);
    const std::string text = readText(summary);
    // A blank instrument's seal reads as all ones.
    EXPECT_NE(text.find("seal: 0xFFFFFFFF"), std::string::npos) << text;
    EXPECT_NE(text.find("started: no"), std::string::npos) << text;
    std::filesystem::remove(summary);
}

TEST(SimExecutable, RefusesBadOptions) {
    SimProcess sim({"--fault", "gremlin"});
    // An unknown fault name ends the program with status 2 before it serves anything.
    EXPECT_EQ(sim.wait(), 2);
}

} // namespace
} // namespace fwup::sim::test
