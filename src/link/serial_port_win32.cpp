// Serial ports on Windows: listed through SetupAPI (the COM-port interface class, or the USB
// device interface class for USB virtual serial ports, and each port's "PortName"), configured
// with SetupComm, SetCommTimeouts and SetCommState.
#include "link/device_setup_win32.h"
#include "link/link_io_win32.h"
#include "link/serial_port.h"
#include "link/usb_device_path.h"
#include "platform/text.h"

#include <initguid.h>
#include <vector>

namespace fwup {

namespace {

// GUID_DEVINTERFACE_COMPORT, {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
DEFINE_GUID(comPortInterface, 0x86E0D1E0, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F,
            0x73);
// GUID_DEVINTERFACE_USB_DEVICE, {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
DEFINE_GUID(usbDeviceInterface, 0xA5DCBF10, 0x6530, 0x11D2, 0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9,
            0x51, 0xED);

// The DCB flag word: binary mode, parity checking, DTR and RTS on, no flow control of any kind,
// no character replacement or stripping, no abort on error.
constexpr DWORD lineFlags = 0x1013;
constexpr DWORD queueSize = 10000;

} // namespace

namespace {
bool isComName(std::string_view given) {
    return given.size() > 3 && startsWithIgnoreCase(given, "COM") &&
           given.find_first_not_of("0123456789", 3) == std::string_view::npos;
}
} // namespace

bool isDevicePath(std::string_view text) {
    return isComName(text) || text.starts_with("\\\\.\\") || text.starts_with("\\\\?\\");
}

std::string_view devicePathForm() {
    return "COMn, \\\\.\\... or \\\\?\\...";
}

std::string portPathFromUser(std::string_view given) {
    // A bare port name (COM5, com12) opens through the device namespace, which also reaches the
    // ports from COM10 on; anything else is a path already.
    if (isComName(given)) return "\\\\.\\" + std::string(given);
    return std::string(given);
}

namespace detail {

int configureLine(LinkIo::Handle& handle, const PortSettings& settings) {
    const HANDLE file = handle.file.get();
    if (!file) return 1;
    FlushFileBuffers(file); // result ignored: a line with nothing to send may refuse
    if (!SetupComm(file, queueSize, queueSize)) return 1;
    // The driver never ends a transfer early: the link keeps its own time-outs.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0xFFFFFFFF;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0xFFFFFFFF;
    if (!SetCommTimeouts(file, &timeouts)) return 1;

    DCB line{};
    line.DCBlength = sizeof line;
    line.BaudRate = settings.baudRate;
    line.ByteSize = settings.dataBits;
    line.Parity = settings.parity;
    line.StopBits = settings.stopBits;
    // The bit fields of the flag word, in their documented order.
    line.fBinary = lineFlags & 1;
    line.fParity = (lineFlags >> 1) & 1;
    line.fOutxCtsFlow = (lineFlags >> 2) & 1;
    line.fOutxDsrFlow = (lineFlags >> 3) & 1;
    line.fDtrControl = (lineFlags >> 4) & 3;
    line.fDsrSensitivity = (lineFlags >> 6) & 1;
    line.fTXContinueOnXoff = (lineFlags >> 7) & 1;
    line.fOutX = (lineFlags >> 8) & 1;
    line.fInX = (lineFlags >> 9) & 1;
    line.fErrorChar = (lineFlags >> 10) & 1;
    line.fNull = (lineFlags >> 11) & 1;
    line.fRtsControl = (lineFlags >> 12) & 3;
    line.fAbortOnError = (lineFlags >> 14) & 1;
    line.XonLim = 2048;
    line.XoffLim = 512;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    return SetCommState(file, &line) ? 0 : 1;
}

int purgeLine(LinkIo::Handle& handle, int flags) {
    // The purge flags are the system's own (PURGE_TXCLEAR 4, PURGE_RXCLEAR 8, ...).
    return PurgeComm(handle.file.get(), static_cast<DWORD>(flags)) ? 0 : 1;
}

bool listSerialDevices(PortKind kind, std::vector<ListedDevice>& found) {
    // USB virtual serial ports are listed as USB devices, which name their ids in their path;
    // a USB device without a serial function has no port name and is passed over.
    const GUID& interfaceClass =
        kind == PortKind::usbSerial ? usbDeviceInterface : comPortInterface;
    return forEachInterface(interfaceClass, [&](InterfaceDevice device) {
        if (device.portName.empty()) return;
        const UsbIds usb =
            kind == PortKind::usbSerial ? usbIdsFromDevicePath(device.path) : UsbIds{};
        ListedDevice entry{std::move(device.portName),
                           {device.path, device.location, device.serial, usb}};
        entry.presence = pathPresence(device.path);
        found.push_back(std::move(entry));
    });
}

LinkIo::PresenceTest pathPresence(const std::string& devicePath) {
    // Gone once the path no longer opens as "not found"; a port in use answers otherwise.
    return [devicePath] { return !deviceGone(devicePath); };
}

} // namespace detail

} // namespace fwup
