// Placeholder so that the tree links while the image is being written.
#include "image/firmware_image.h"

namespace fwup {

std::unique_ptr<FirmwareImage> FirmwareImage::create() { return std::unique_ptr<FirmwareImage>(new FirmwareImage); }
FirmwareImage::~FirmwareImage() = default;
std::unique_lock<std::timed_mutex> FirmwareImage::lock() {
    return std::unique_lock<std::timed_mutex>(lock_, std::chrono::milliseconds(lockWaitMs));
}
int FirmwareImage::addBlock(std::uint32_t, const std::uint8_t*, std::uint32_t, int) { return -1; }
std::uint32_t FirmwareImage::readBlock(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*,
                                       std::uint32_t*, std::int32_t) { return 0; }
int FirmwareImage::byteAt(std::uint32_t) const { return -1; }
std::optional<RegionSpan> FirmwareImage::regionAt(std::uint32_t) { return std::nullopt; }
int FirmwareImage::storeByte(std::uint32_t, std::uint8_t) { return -1; }
int FirmwareImage::readFilled(std::uint32_t, std::uint32_t, std::uint8_t*) { return 0; }
std::uint32_t FirmwareImage::totalSize() { return 0; }
int FirmwareImage::commitWrites() { return 0; }
std::uint32_t FirmwareImage::firstAddress() { return 0; }
std::uint32_t FirmwareImage::lastAddress() { return 0; }
int FirmwareImage::readU8(std::uint32_t, std::uint8_t&) { return -1; }
int FirmwareImage::readU16(std::uint32_t, std::uint16_t&) { return -1; }
int FirmwareImage::readU32(std::uint32_t, std::uint32_t&) { return -1; }
std::uint32_t FirmwareImage::writeU8(std::uint32_t, std::uint8_t) { return 0; }
std::uint32_t FirmwareImage::writeU16(std::uint32_t, std::uint16_t) { return 0; }
std::uint32_t FirmwareImage::writeU32(std::uint32_t, std::uint32_t) { return 0; }
void FirmwareImage::undoLastWrite() {}
void FirmwareImage::discardWrites(std::uint32_t) {}
void FirmwareImage::getState(std::uint8_t out[2]) { out[0] = 0; out[1] = 1; }
std::uint32_t totalSize(FirmwareImage* image) { return image ? image->totalSize() : 0; }

} // namespace fwup
