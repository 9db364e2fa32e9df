/*
 * Creates the directory from a unique mkdtemp name under the system temp folder, and deletes its
 * whole tree on destruction, ignoring errors.
 */
#include "support/scratch_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace fwup::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fwup-tools-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace fwup::test
