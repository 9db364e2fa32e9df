#pragma once

#include <cstddef>
#include <string>

namespace fwup {

class FirmwareImage;

// Reads Motorola S-record text into `image` (S1/S2/S3 data at their addresses) under the image's
// lock. Returns 0 when the whole text was read, -5 at the first bad record; `message` then holds
// "Error in line %d: %s" (at most 254 characters). A NUL or Ctrl-Z where a record would begin
// ends the text early. Never reads at or past `length`.
int parseSRecords(FirmwareImage& image, const char* text, std::size_t length, std::string& message);

} // namespace fwup
