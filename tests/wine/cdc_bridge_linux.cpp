// The CDC simulator's USB serial devices under wine, as Windows' Plug and Play manager would show
// them: wine makes no device for a serial port, so this program writes what Windows would into a
// wine prefix and keeps it in step with the simulator's testbed. For each node it is given, while
// the node's device is on the testbed's bus, the prefix has
// - the device's registry entries (its key under Enum\USB with its port name and location paths,
//   and its USB device interface, written by usb_device_registry.exe in the prefix's session),
//   made when the device is first seen with its ids, and its interface "Linked";
// - the link $WINEPREFIX/dosdevices/<interface path>, to the node's pty: what wine opens for the
//   interface path. Without it, opening the path says "not found", which is "gone" to a program.
// A device that leaves loses its link first, then its interface; one that comes (with any ids:
// the Dosemeter's application and its bootloader) gets its link first, then its interface. The
// instance id is Windows': USB\VID_vvvv&PID_pppp\<serial> for a device that states a serial
// number, else one that Windows makes up (with "&" in it); the location paths are made from the
// device's place (1-1.4: PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)), the same for every id.
//
//   wine_cdc_bridge REGISTRY_HELPER TESTBED NODE=PORT_NAME...
//       e.g. wine_cdc_bridge usb_device_registry.exe /tmp/umockdev.X ttyACM0=COM7 ttyACM1=COM8
//
// WINEPREFIX names the prefix, whose session runs. Prints "READY" once the devices present are in
// the prefix, then "PLUGGED <instance id>" and "GONE <instance id>" as they come and go, and
// ends on SIGTERM or SIGINT, taking the devices away. Exit status 1 when the registry could not be
// written, 2 for a command line it cannot use.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t stopped = 0;
void stop(int) {
    stopped = 1;
}

// How often the testbed is looked at: well within the time a Dosemeter takes to restart.
constexpr long lookEveryNs = 5'000'000;
// How long the registry helper may take over one command on a loaded machine.
constexpr int answerWithinMs = 60'000;

// A device as the testbed shows it at one look; `instanceId` empty while it is not there.
struct Seen {
    std::string instanceId;
    std::string pty;          // what the node links to
    std::string locationPath; // Windows' location path of its place
};

struct Instrument {
    std::string node;     // "ttyACM0"
    std::string portName; // "COM7"
    Seen applied;         // what the prefix shows
};

std::string attribute(const fs::path& device, const char* name) {
    std::ifstream in(device / name);
    std::string value;
    std::getline(in, value);
    return value;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Windows' location path of a USB port ("1-1.4": bus 1, hub port 1, port 4).
std::string locationPathOf(const std::string& port) {
    const std::size_t dash = port.find('-');
    std::string path =
        "PCIROOT(0)#PCI(1400)#USBROOT(" + std::to_string(std::stoi(port.substr(0, dash)) - 1) + ")";
    std::size_t at = dash + 1;
    while (at <= port.size()) {
        const std::size_t dot = std::min(port.find('.', at), port.size());
        path += "#USB(" + port.substr(at, dot - at) + ")";
        at = dot + 1;
    }
    return path;
}

// The last part of the instance id that Windows makes up for a device without a serial number:
// the same for a place, never a serial number (it has "&" in it).
std::string madeUpInstance(const std::string& port) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : port)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[32];
    std::snprintf(text, sizeof text, "6&%08X&0&%s", hash,
                  port.substr(port.find_last_of(".-") + 1).c_str());
    return text;
}

Seen look(const std::string& testbed, const std::string& node) {
    char pty[256] = {};
    const ssize_t n = ::readlink((testbed + "/dev/" + node).c_str(), pty, sizeof pty - 1);
    if (n <= 0) return {};
    // The node's class entry, made after its USB device's: .../usb1/1-2/1-2:1.0/tty/ttyACM0.
    std::error_code error;
    const fs::path tty = fs::canonical(testbed + "/sys/class/tty/" + node, error);
    if (error) return {};
    const fs::path usb = tty.parent_path().parent_path().parent_path();
    const std::string vendor = attribute(usb, "idVendor");
    const std::string product = attribute(usb, "idProduct");
    if (vendor.size() != 4 || product.size() != 4) return {};
    const std::string port = usb.filename().string();
    if (port.find('-') == std::string::npos) return {};
    std::string serial = attribute(usb, "serial");
    // Windows takes a serial number only where it can stand in an instance id.
    if (serial.empty() || serial.find_first_of(" \\,") != std::string::npos)
        serial = madeUpInstance(port);
    return {"USB\\VID_" + upper(vendor) + "&PID_" + upper(product) + "\\" + serial,
            std::string(pty, static_cast<std::size_t>(n)), locationPathOf(port)};
}

// The registry helper, a Windows program in the prefix's session, one command at a time.
class Registry {
public:
    explicit Registry(const std::string& helper) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {"wine", helper.c_str(), nullptr};
        if (posix_spawnp(&pid_, "wine", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Registry() {
        ::close(to_); // the end of its input ends it
        ::close(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // Sends one command and waits for its answer; false (said on standard error) when it failed.
    bool command(const std::string& line) {
        const std::string text = line + "\n";
        if (pid_ <= 0 ||
            ::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return failed(line, "the registry helper is not running");
        std::string answer;
        char c = 0;
        while (c != '\n') {
            pollfd wait{from_, POLLIN, 0};
            const int ready = ::poll(&wait, 1, answerWithinMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || ::read(from_, &c, 1) != 1)
                return failed(line, "no answer from the registry helper");
            if (c != '\r' && c != '\n') answer += c;
        }
        return answer == "ok" || failed(line, answer);
    }

private:
    static bool failed(const std::string& line, const std::string& why) {
        std::fprintf(stderr, "wine_cdc_bridge: %s: %s\n", line.c_str(), why.c_str());
        return false;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class Bridge {
public:
    Bridge(Registry& registry, std::string testbed, std::string prefix)
        : registry_(registry), testbed_(std::move(testbed)), prefix_(std::move(prefix)) {}

    // Brings the prefix to what the testbed shows of `instrument`; false when the registry could
    // not be written.
    bool follow(Instrument& instrument) {
        const Seen now = look(testbed_, instrument.node);
        Seen& was = instrument.applied;
        if (now.instanceId == was.instanceId && now.pty == was.pty) return true;
        if (!leave(instrument)) return false;
        if (!now.instanceId.empty()) {
            if (std::find(added_.begin(), added_.end(), now.instanceId) == added_.end()) {
                if (!registry_.command("add " + now.instanceId + " " + instrument.portName + " " +
                                       now.locationPath))
                    return false;
                added_.push_back(now.instanceId);
            }
            // A link made aside and renamed into place: a program never finds half of one.
            const fs::path link = linkOf(now.instanceId);
            const fs::path made = link.string() + ".new";
            std::error_code ignored;
            fs::remove(made, ignored);
            fs::create_symlink(now.pty, made, ignored);
            fs::rename(made, link, ignored);
            if (!registry_.command("linked " + now.instanceId + " 1")) return false;
            std::printf("PLUGGED %s\n", now.instanceId.c_str());
            was = now;
        }
        std::fflush(stdout);
        return true;
    }

    // Takes the devices away as they leave: the link, then the interface.
    bool leave(Instrument& instrument) {
        Seen& was = instrument.applied;
        if (was.instanceId.empty()) return true;
        std::error_code ignored;
        fs::remove(linkOf(was.instanceId), ignored);
        if (!registry_.command("linked " + was.instanceId + " 0")) return false;
        std::printf("GONE %s\n", was.instanceId.c_str());
        std::fflush(stdout);
        was = {};
        return true;
    }

private:
    // The interface path in lower case, as wine looks for it among the prefix's devices.
    fs::path linkOf(const std::string& instanceId) const {
        std::string name = instanceId + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
            return c == '\\' ? '#' : static_cast<char>(std::tolower(c));
        });
        return fs::path(prefix_) / "dosdevices" / name;
    }

    Registry& registry_;
    const std::string testbed_;
    const std::string prefix_;
    std::vector<std::string> added_; // instance ids the registry has
};

} // namespace

int main(int argc, char** argv) {
    const char* prefix = std::getenv("WINEPREFIX");
    std::vector<Instrument> instruments;
    for (int i = 3; i < argc; ++i) {
        const std::string word = argv[i];
        const std::size_t is = word.find('=');
        if (is == 0 || is == std::string::npos || is + 1 == word.size()) break;
        instruments.push_back({word.substr(0, is), word.substr(is + 1), {}});
    }
    if (argc < 4 || instruments.size() != static_cast<std::size_t>(argc - 3) || prefix == nullptr) {
        std::fputs("usage: WINEPREFIX=PREFIX wine_cdc_bridge REGISTRY_HELPER TESTBED "
                   "NODE=PORT_NAME...\n",
                   stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = stop; // no SA_RESTART: a stop cuts the wait short
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a helper that died is said by the answer it never gave

    Registry registry(argv[1]);
    Bridge bridge(registry, argv[2], prefix);
    bool ready = false;
    int status = 0;
    while (!stopped && status == 0) {
        for (Instrument& instrument : instruments)
            if (!bridge.follow(instrument)) status = 1;
        if (!ready && status == 0) {
            std::puts("READY");
            std::fflush(stdout);
            ready = true;
        }
        const timespec pause{0, lookEveryNs};
        ::nanosleep(&pause, nullptr);
    }
    // The prefix as it was: the devices leave with the bridge.
    for (Instrument& instrument : instruments)
        if (!bridge.leave(instrument)) status = 1;
    return status;
}
