#pragma once

#include "instrument-sim/file_descriptor.h"
#include "instrument-sim/flash_model.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace fwup::sim {

// The instrument's flash kept in a file (--flash FILE), laid out as FlashModel::dump lays it out
// (the --dump file). Every change is written in place the moment the flash takes it, and a new
// file appears whole under its name, so the file always holds a whole flash: a simulator killed
// at any moment leaves it as the instrument's flash was then, and the next one starts from it.
class FlashFile final : public FlashStore {
public:
    ~FlashFile();
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    void store(std::size_t offset, std::span<const std::uint8_t> bytes) override;
    // Why a change could not be written (said on standard error too); empty while all were.
    const std::string& error() const { return error_; }

private:
    friend std::string startFlash(FlashModel&, const std::string&,
                                  const std::function<std::string(FlashModel&)>&,
                                  std::unique_ptr<FlashFile>&);
    FlashFile(FlashModel& flash, FileDescriptor file, std::string path);

    FlashModel& flash_;
    FileDescriptor file_;
    std::string path_;
    std::string error_;
};

// The flash a simulator starts with: with a flash file `path` that exists, its content (which
// must be a whole flash of this layout); otherwise what `install` puts into the erased flash,
// written to a new file at `path` when one is given. `kept` then keeps that file current (none
// without a path). Empty, or why the simulator cannot start.
std::string startFlash(FlashModel& flash, const std::string& path,
                       const std::function<std::string(FlashModel&)>& install,
                       std::unique_ptr<FlashFile>& kept);

} // namespace fwup::sim
