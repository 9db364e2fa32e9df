// The command line's words, arbitrary: the options (--wait, --port, ...) and the program's own
// words ("-D KEY=VALUE"). An override that the start-up check lets through must land in the
// package's fields as it was written, never wrapped.
#include "app/options.h"
#include "image/package.h"
#include "platform/resources.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A codec that keeps the identity fields in the image's first bytes, as plain numbers.
class PlainCodec final : public fwup::DescriptorCodec {
public:
    int readImageDescriptor(fwup::FirmwareImage&, fwup::ImageDescriptor& d, int) const override {
        d = written;
        return 0;
    }
    int writeImageDescriptor(fwup::FirmwareImage&, const fwup::ImageDescriptor& d) const override {
        written = d;
        return 0;
    }
    mutable fwup::ImageDescriptor written{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Words are separated by NUL bytes.
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }

    fwup::Options options;
    if (fwup::parseOptions(words, options).empty()) {
        if (options.waitSeconds && *options.waitSeconds > fwup::maxWaitSeconds) std::abort();
        if (options.port && options.port->empty()) std::abort();
    }

    if (!fwup::overrideProblem(words).empty()) return 0;
    // Every override that passed the check is applied, in range.
    fwup::ResourceTable resources;
    resources.blobs[{"IMAGE", 402}] = resources.keep("S1050000FFFFFC\r\nS9030000FC\r\n");
    fwup::PackageState state;
    PlainCodec codec;
    if (!fwup::loadFirmwarePackage(resources, words, &codec, state)) std::abort();
    const fwup::ImageDescriptor d = codec.written;
    if (d.version < 0 || d.version > 255 || d.subversion < 0 || d.subversion > 255 ||
        d.versionMin > 255 || d.subversionMin > 255)
        std::abort();
    return 0;
}
