#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// What the end-to-end tests of the updater programs share: flash dumps and JSON answers.
namespace fwup::test {

using Bytes = std::vector<std::uint8_t>;

// The seal word as a sealed instrument holds it, and as erased flash does.
inline const Bytes sealBytes{0x21, 0x43, 0x65, 0x87};
inline const Bytes erasedSeal{0xFF, 0xFF, 0xFF, 0xFF};

// What the updater says (on standard error, and in the result event) after an update whose
// write was interrupted.
inline const std::string interruptedText = "No working firmware until the update is run again.";

// The last 4 bytes of a dump: the seal, where the simulators put it.
inline Bytes tail(const Bytes& flash) {
    return flash.size() < 4 ? flash : Bytes(flash.end() - 4, flash.end());
}

// A field of a JSON answer, by JSON pointer ("/instrument/build"), and its value.
using JsonField = std::pair<std::string, nlohmann::json>;

// The one JSON value `text` holds; a test failure (and null) when it is not exactly one line of
// valid JSON.
inline nlohmann::json parseJsonLine(const std::string& text) {
    EXPECT_TRUE(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1) << text;
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

inline void expectFields(const nlohmann::json& value, const std::vector<JsonField>& fields) {
    for (const auto& [pointer, expected] : fields) {
        const nlohmann::json::json_pointer at(pointer);
        ASSERT_TRUE(value.contains(at)) << pointer << " in " << value.dump();
        EXPECT_EQ(value.at(at), expected) << pointer;
    }
}

// The words that run `words` as nobody: a user with no right to any device, as a desktop user is
// without the package's udev rule.
inline std::vector<std::string> asUserWithoutRights(std::vector<std::string> words) {
    std::vector<std::string> all{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "--"};
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

// Lets every user see a testbed's devices: its folders and the sockets through which umockdev
// serves their ioctls. The device nodes themselves (the simulator's ptys, its user's alone) stay
// closed to other users, as a real device is without the udev rule.
inline void openTestbedToOtherUsers(const std::string& testbed) {
    namespace fs = std::filesystem;
    fs::permissions(testbed, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    for (const fs::directory_entry& ioctl :
         fs::recursive_directory_iterator(fs::path(testbed) / "ioctl"))
        fs::permissions(ioctl.path(), fs::perms::others_read | fs::perms::others_write,
                        fs::perm_options::add);
}

// What a user without rights to the USB device at `devicePath` of an LMR instrument is told: once,
// and the way to access is the package's udev rule.
inline void expectAccessRefusedOnce(const std::string& err, const std::string& devicePath) {
    const std::string said = "Access to " + devicePath + " was refused";
    const std::size_t first = err.find(said);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(said, first + 1), std::string::npos) << "said once\n" << err;
    EXPECT_NE(err.find("whose udev rule /usr/lib/udev/rules.d/70-lmr-updater.rules gives the user"),
              std::string::npos)
        << err;
}

// On a terminal, "OK" and then "Start update", each pressed as a person would: Enter again until
// the page moves on (the confirmation takes no key in its first half second, which would be the
// second click of a double click). `from` is where the output is read from; it moves past the
// pages pressed. With `json` the pages are followed as --json's page events.
inline ::testing::AssertionResult pressOnToTheUpdate(ChildProcess& process, std::size_t& from,
                                                     bool json = false) {
    using Step = std::pair<const char*, const char*>; // a button, and what shows once it took
    const std::initializer_list<Step> labels{{"[Enter] OK", "[Enter] Start update"},
                                             {"[Enter] Start update", "Updating firmware"}};
    const std::initializer_list<Step> pages{{"\"id\":414", "\"id\":416"},
                                            {"\"id\":416", "\"id\":417"}};
    for (const auto& [button, then] : json ? pages : labels) {
        if (!process.waitForOutput(button, from))
            return ::testing::AssertionFailure() << "no " << button << ":\n" << process.output();
        from = process.output().find(button, from) + 1;
        bool moved = false;
        for (int press = 0; press < 60 && !moved; ++press) {
            process.send("\r");
            moved = process.waitForOutput(then, from, 1000);
        }
        if (!moved)
            return ::testing::AssertionFailure() << button << " did not take:\n"
                                                 << process.output();
    }
    return ::testing::AssertionSuccess();
}

} // namespace fwup::test
