#pragma once

#include <cstddef>
#include <string>

namespace fwup {

class FirmwareImage;

// Reads Motorola S-record text into `image` (S1/S2/S3 data at their addresses) under the image's
// lock. Returns 0 when the whole text was read, -5 at the first bad record; `message` then holds
// "Error in line %d: %s" (at most 254 characters). A NUL or Ctrl-Z where a record would begin
// ends the text early. Never reads at or past `length`.
//
// Besides the format's own messages ("Unexpected character", "Expected Hex character : 0..9,
// A..F", "Checksum error !", "Areas overlap", "Expected CR or LF") a record is refused with
// "Unexpected end of text" when the text ends inside it, "Record too short" when a data
// record's count leaves no room for its address and checksum, "Address out of range" when its
// data would run past 0xFFFFFFFF and "Out of memory" when the image cannot grow. A data record
// without data bytes is accepted and stores nothing. When the image's lock cannot be had within
// its wait, nothing is read and `message` is "Firmware image is busy".
int parseSRecords(FirmwareImage& image, const char* text, std::size_t length, std::string& message);

} // namespace fwup
