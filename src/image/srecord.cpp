// Placeholder so that the tree links while the reader is being written.
#include "image/srecord.h"

namespace fwup {
int parseSRecords(FirmwareImage&, const char*, std::size_t, std::string&) { return -5; }
} // namespace fwup
