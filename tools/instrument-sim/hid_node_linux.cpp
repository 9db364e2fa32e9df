#include "instrument-sim/hid_node_linux.h"

#include "instrument-sim/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

namespace fwup::sim {

namespace {

// How long the rest of a report that began to come out of the pty may take. The simulator
// writes each report at once, but the pty may pass a write on in two parts.
constexpr auto reportRest = std::chrono::milliseconds(100);

// The client's memory that the ioctl's argument points to, `length` bytes of it, or none.
UMockdevIoctlData* argumentMemory(UMockdevIoctlClient* client, std::size_t length) {
    GError* problem = nullptr;
    UMockdevIoctlData* memory =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, length, &problem);
    if (problem) g_error_free(problem);
    return memory;
}

// umockdev's worker sends an answer to its program after the handler has returned, in steps of
// its own: waits (a second at the most) until the worker has come to a task of the lowest
// priority, behind those steps, so that a program never loses the answer to a read or ioctl
// because the testbed, and the simulator with it, went first.
void letAnswersLeave(GMainContext* worker) {
    struct Barrier {
        std::mutex mutex;
        std::condition_variable passed;
        bool reached = false;
    };
    auto barrier = std::make_shared<Barrier>();
    g_main_context_invoke_full(
        worker, G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            Barrier& b = **static_cast<std::shared_ptr<Barrier>*>(data);
            {
                const std::lock_guard lock(b.mutex);
                b.reached = true;
            }
            b.passed.notify_all();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Barrier>(barrier),
        [](gpointer data) { delete static_cast<std::shared_ptr<Barrier>*>(data); });
    std::unique_lock lock(barrier->mutex);
    barrier->passed.wait_for(lock, std::chrono::seconds(1), [&] { return barrier->reached; });
}

} // namespace

// What the handler serves from. Called on umockdev's worker thread; the device side goes when the
// device is unplugged, on the simulator's thread.
struct HidNode::Served {
    std::mutex mutex;
    std::vector<std::uint8_t> descriptor;
    std::uint32_t inputReportLength = 0;
    FileDescriptor deviceSide;      // none once the device is gone
    GMainContext* worker = nullptr; // the worker's context, once it has called us

    ~Served() {
        if (worker) g_main_context_unref(worker);
    }
    // Called first thing in each answer, with the lock held.
    void noteWorker() {
        if (!worker) worker = g_main_context_ref_thread_default();
    }

    static gboolean answerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean answerRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    // The next report in the pty (at most `report.size()` bytes); 0 when none is there.
    std::size_t takeReport(std::span<std::uint8_t> report);
};

gboolean HidNode::Served::answerIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                      gpointer self) {
    Served& served = *static_cast<Served*>(self);
    const std::lock_guard lock(served.mutex);
    served.noteWorker();
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (!served.deviceSide) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    const std::size_t length = request == HIDIOCGRDESCSIZE ? sizeof(int)
                               : request == HIDIOCGRDESC   ? sizeof(hidraw_report_descriptor)
                                                           : 0;
    if (length == 0) return FALSE; // umockdev answers the rest as it does for any node
    UMockdevIoctlData* memory = argumentMemory(client, length);
    if (memory == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    const auto size = static_cast<std::uint32_t>(served.descriptor.size());
    int result = 0;
    if (request == HIDIOCGRDESCSIZE) {
        const int value = static_cast<int>(size);
        std::memcpy(memory->data, &value, sizeof value);
    } else {
        // As hidraw: as many bytes as the caller's size field asks for, at most the descriptor.
        std::uint32_t asked = 0;
        std::memcpy(&asked, memory->data, sizeof asked);
        if (asked >= HID_MAX_DESCRIPTOR_SIZE)
            result = EINVAL;
        else
            std::memcpy(memory->data + offsetof(hidraw_report_descriptor, value),
                        served.descriptor.data(), std::min(asked, size));
    }
    g_object_unref(memory);
    umockdev_ioctl_client_complete(client, result == 0 ? 0 : -1, result);
    return TRUE;
}

gboolean HidNode::Served::answerRead(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                     gpointer self) {
    Served& served = *static_cast<Served*>(self);
    const std::lock_guard lock(served.mutex);
    served.noteWorker();
    if (!served.deviceSide) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    if (served.inputReportLength == 0) return FALSE; // the client reads the pty itself
    std::vector<std::uint8_t> report(served.inputReportLength);
    const std::size_t got = served.takeReport(report);
    if (got == 0) {
        // Only a caller that did not wait for the node to be readable gets here.
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    // A shorter read takes the report's first bytes; the rest is gone, as with hidraw.
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const std::size_t n = std::min(got, static_cast<std::size_t>(buffer->data_len));
    std::memcpy(buffer->data, report.data(), n);
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return TRUE;
}

std::size_t HidNode::Served::takeReport(std::span<std::uint8_t> report) {
    const auto deadline = std::chrono::steady_clock::now() + reportRest;
    std::size_t got = 0;
    while (got < report.size()) {
        const ssize_t n = ::read(deviceSide.get(), report.data() + got, report.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (got == 0 || std::chrono::steady_clock::now() >= deadline) break;
        pollfd rest{deviceSide.get(), POLLIN, 0};
        ::poll(&rest, 1, 10);
    }
    return got;
}

std::unique_ptr<HidNode> HidNode::attach(UMockdevTestbed* testbed, const std::string& devName,
                                         const std::string& path,
                                         std::span<const std::uint8_t> reportDescriptor,
                                         std::uint32_t inputReportLength, std::string& error) {
    auto served = std::make_unique<Served>();
    served->descriptor.assign(reportDescriptor.begin(), reportDescriptor.end());
    served->inputReportLength = inputReportLength;
    // The device's side of the pty, which this process opens without umockdev's preload library.
    // Held open, it also keeps the far end from hanging up while no program has the node open.
    served->deviceSide =
        FileDescriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!served->deviceSide) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    Served* state = served.release();
    g_object_set_data_full(G_OBJECT(handler), "served", state,
                           [](gpointer p) { delete static_cast<Served*>(p); });
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(Served::answerIoctl), state);
    g_signal_connect(handler, "handle-read", G_CALLBACK(Served::answerRead), state);
    GError* problem = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devName.c_str(), handler, &problem)) {
        error = problem ? problem->message : "umockdev cannot serve " + devName;
        if (problem) g_error_free(problem);
        g_object_unref(handler);
        return nullptr;
    }
    return std::unique_ptr<HidNode>(new HidNode(testbed, devName, state, handler));
}

HidNode::HidNode(UMockdevTestbed* testbed, std::string devName, Served* served,
                 UMockdevIoctlBase* handler)
    : testbed_(testbed), devName_(std::move(devName)), served_(served), handler_(handler) {}

void HidNode::unplug() {
    const std::lock_guard lock(served_->mutex);
    served_->deviceSide.reset();
}

HidNode::~HidNode() {
    GMainContext* worker = nullptr;
    {
        const std::lock_guard lock(served_->mutex);
        served_->deviceSide.reset();
        if (served_->worker) worker = g_main_context_ref(served_->worker);
    }
    umockdev_testbed_detach_ioctl(testbed_, devName_.c_str(), nullptr);
    g_object_unref(handler_);
    if (worker) {
        letAnswersLeave(worker);
        g_main_context_unref(worker);
    }
}

std::size_t HidNode::unreadBytes() const {
    const std::lock_guard lock(served_->mutex);
    int queued = 0;
    if (!served_->deviceSide || ::ioctl(served_->deviceSide.get(), FIONREAD, &queued) != 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

} // namespace fwup::sim
