#pragma once

#include "file_bytes.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fwup::test {

struct ToolResult {
    int exitCode = -1; // -1: could not be started, or ended by a signal
    std::string out;
    std::string err;
};

// Runs a program (argv[0] is its path) with standard input from /dev/null and captures its
// standard output and error.
ToolResult runTool(const std::vector<std::string>& argv);

// A fresh private directory, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace fwup::test
