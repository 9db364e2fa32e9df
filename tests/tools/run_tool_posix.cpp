/*
 * Runs test programs as child processes on POSIX and provides the scratch folders they use.
 * runTool makes a private ScratchDir and sends the child's standard output and error into files
 * there. It then waits for the child and reads both files back, and the folder is removed when
 * runTool returns.
 */
#include "run_tool.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fwup::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fwup-tools-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern ends up holding the created
    // folder's name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ToolResult runTool(const std::vector<std::string>& argv) {
    ScratchDir capture;
    const std::string outPath = capture.file("out");
    const std::string errPath = capture.file("err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    ToolResult result;
    pid_t pid = 0;
    // args[0] is used as a path; posix_spawn does no PATH search.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readFileBytes(outPath);
    result.err = readFileBytes(errPath);
    return result;
}

} // namespace fwup::test
