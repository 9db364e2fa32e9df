// Runs a program on a machine that has two USB serial adapters, ttyUSB0 and ttyUSB1, faked with
// umockdev, and connects ttyUSB1 to a real serial line (the simulator's pty): the program finds
// the instrument only by choosing the right port in its connection dialog.
//
//   fake_serial PTY PROGRAM [ARGS...]     (run under umockdev-wrapper)
//
// The exit code is the program's, or 125 when the fake machine cannot be set up.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

// The preload library comes before the sanitizer runtimes here; umockdev's GLib worker thread
// synchronises through GLib's own atomics, which ThreadSanitizer cannot see.
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n";
}

namespace {

constexpr int setupFailed = 125;

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool addUsbSerial(UMockdevTestbed* testbed, const std::string& name) {
    const std::string usb = "/devices/pci0000:00/usb1/1-" + name;
    const std::string description = "P: " + usb +
                                    "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                                    "A: idVendor=0403\n\nP: " +
                                    usb + "/1-0:1.0/" + name + "\nN: " + name +
                                    "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\n";
    GError* error = nullptr;
    if (umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) return true;
    std::fprintf(stderr, "fake_serial: %s\n", error ? error->message : "cannot add device");
    if (error) g_error_free(error);
    return false;
}

bool makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Copies what is there from `from` to `to`; false when `from` is closed for good.
bool pass(int from, int to) {
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) return errno == EAGAIN || errno == EINTR || errno == EIO;
    if (n == 0) return false;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        done += w;
    }
    return true;
}

int run(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_serial PTY PROGRAM [ARGS...]\n");
        return setupFailed;
    }
    UMockdevTestbed* testbed = umockdev_testbed_new();
    if (!testbed || !addUsbSerial(testbed, "ttyUSB0") || !addUsbSerial(testbed, "ttyUSB1"))
        return setupFailed;
    const int device = umockdev_testbed_get_dev_fd(testbed, "/dev/ttyUSB1");
    const Fd line(::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (device < 0 || line.get() < 0 || !makeRaw(line.get())) {
        std::fprintf(stderr, "fake_serial: cannot connect %s\n", argv[1]);
        return setupFailed;
    }
    ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);

    const pid_t child = ::fork();
    if (child < 0) return setupFailed;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        std::fprintf(stderr, "fake_serial: cannot run %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(setupFailed);
    }

    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        pollfd fds[2] = {{device, POLLIN, 0}, {line.get(), POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) continue;
        // A side that hangs up (the program closing its port) is polled again later.
        if (fds[0].revents & POLLIN) pass(device, line.get());
        if (fds[1].revents & POLLIN) pass(line.get(), device);
        if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR)) ::usleep(10000);
    }
    g_object_unref(testbed);
    return WIFEXITED(status) ? WEXITSTATUS(status) : setupFailed;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
