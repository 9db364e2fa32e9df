// --flash FILE: the flash taken from its file, or the file made from the flash the options
// install, and every change written to it at once.
#include "instrument-sim/dosemeter.h"
#include "instrument-sim/flash_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fwup::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SimFlashFile : public ::testing::Test {
protected:
    // Removes the per-process directory together with every file a test left in it.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A Dosemeter's flash started from `path`; counts how often the flash had to be installed.
    std::string start(FlashModel& flash, std::unique_ptr<FlashFile>& kept) {
        // startFlash calls the installer only when it has to make the file, so installs counts
        // those calls. kept receives the file object on success and stays null when the start is
        // refused.
        return startFlash(
            flash, path.string(),
            [this](FlashModel& erased) {
                ++installs;
                return installDosemeterApplication(erased, {});
            },
            kept);
    }

    // The process id keeps concurrent runs of the test binary from sharing one directory.
    std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("flash-file-" + std::to_string(getpid()));
    // The comma operator creates dir before path is formed; dir is declared first, so it is
    // already initialized here.
    std::filesystem::path path = (std::filesystem::create_directories(dir), dir / "flash.bin");
    int installs = 0;
};

TEST_F(SimFlashFile, IsMadeFromTheInstalledFlashAndFollowsEveryChange) {
    FlashModel flash(dosemeter::region0, dosemeter::region1, dosemeter::seal);
    std::unique_ptr<FlashFile> kept;
    ASSERT_EQ(start(flash, kept), "");
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(readBytes(path) == flash.dump());
    // Only flash.bin is in the directory: no temporary or side file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no other file";

    // Half an erase, a full erase, then a program: after each, the file already matches the dump,
    // with no flush in between.
    flash.erase(flash.eraseSteps() / 2);
    EXPECT_TRUE(readBytes(path) == flash.dump());
    flash.erase();
    ASSERT_FALSE(flash.program(0xE4201000, Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(readBytes(path) == flash.dump());
    EXPECT_TRUE(kept->error().empty());
}

TEST_F(SimFlashFile, AnotherStartTakesTheFlashFromTheFile) {
    Bytes left;
    {
        FlashModel flash(dosemeter::region0, dosemeter::region1, dosemeter::seal);
        std::unique_ptr<FlashFile> kept;
        ASSERT_EQ(start(flash, kept), "");
        // One erase step clears the seal, so the second start sees an unsealed flash only if it
        // read the file.
        flash.erase(1);
        left = flash.dump();
    }
    FlashModel again(dosemeter::region0, dosemeter::region1, dosemeter::seal);
    std::unique_ptr<FlashFile> kept;
    ASSERT_EQ(start(again, kept), "");
    EXPECT_EQ(installs, 1) << "installed once, for the first start";
    EXPECT_TRUE(again.dump() == left);
    EXPECT_FALSE(again.sealed());
}

TEST_F(SimFlashFile, AFileOfAnotherSizeIsRefused) {
    // A file whose size is not the flash's dump size is refused before anything is installed.
    std::ofstream(path, std::ios::binary) << std::string(100, '\xFF');
    FlashModel flash(dosemeter::region0, dosemeter::region1, dosemeter::seal);
    std::unique_ptr<FlashFile> kept;
    EXPECT_NE(start(flash, kept), "");
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(kept);
}

} // namespace
} // namespace fwup::sim
