#pragma once

// Running the system's volume tools and the tests' own FUSE daemons from a test, with a deadline
// on each.

#include "test_files.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvimo::testing {

// How long a volume tool or the file system's daemon may take before the test gives up on it.
inline constexpr int toolDeadlineMs = 60'000;

struct VolumeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Running the volume tools

// A tool from the system's folders, where root's tools are whatever PATH says.
inline std::string toolPath(const std::string& name)
{
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    throw VolumeError(name + " is not installed (scripts/setup.sh lists the tests' packages)");
}

inline std::string commandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& word : argv) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

inline std::string contentOf(const std::string& path)
{
    try {
        return readFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

// Starts argv[0] (a full path) with no input, its standard output to outFd when given or else
// to outPath, its errors to errPath.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, int outFd = -1)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    ::posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    std::vector<char*> args;
    for (const std::string& word : argv) {
        args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw VolumeError("cannot start " + commandLine(argv) + ": " + std::strerror(error));
    }
    return pid;
}

// Waits up to timeoutMs for a child to end and reaps it; false when it is still running.
inline bool waitFor(pid_t pid, int timeoutMs, int& status)
{
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd ended{pidFd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&ended, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        ::close(pidFd);
        if (ready == 0) {
            return false;
        }
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

inline void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs a tool to its end; its standard output, or a VolumeError with what it said.
inline std::string run(std::vector<std::string> argv, const std::filesystem::path& logFolder)
{
    argv[0] = toolPath(argv[0]);
    const std::string out = (logFolder / "tool.out").string();
    const std::string err = (logFolder / "tool.err").string();
    const pid_t pid = spawn(argv, out, err);
    int status = 0;
    if (!waitFor(pid, toolDeadlineMs, status)) {
        killAndReap(pid);
        throw VolumeError(commandLine(argv) + " did not end in time");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw VolumeError(commandLine(argv) + " failed (wait status " + std::to_string(status) +
                          "): " + contentOf(err) + contentOf(out));
    }
    return contentOf(out);
}

// Starts a FUSE file system of the tests' own (script with its arguments, the mount point
// among them, run by the system's Python) and waits for it to say "ready" once the kernel has
// handed it the mount; its pid.
inline pid_t startFuseDaemon(const std::filesystem::path& script,
                             const std::vector<std::string>& arguments,
                             const std::filesystem::path& errPath)
{
    if (::access(TARVIMO_SYSTEM_PYTHON, X_OK) != 0) {
        throw VolumeError(TARVIMO_SYSTEM_PYTHON " is missing (python3, python3-fusepy)");
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        throw VolumeError(std::string("pipe: ") + std::strerror(errno));
    }
    pid_t daemon = 0;
    try {
        std::vector<std::string> argv = {TARVIMO_SYSTEM_PYTHON, "-I", script.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        daemon = spawn(argv, {}, errPath.string(), pipe[1]);
    } catch (...) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw;
    }
    ::close(pipe[1]);
    pollfd said{pipe[0], POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&said, 1, toolDeadlineMs)) < 0 && errno == EINTR) {
    }
    char word[8] = {};
    const ssize_t got = ready > 0 ? ::read(pipe[0], word, sizeof word - 1) : 0;
    ::close(pipe[0]);
    if (got <= 0 || std::string_view(word).substr(0, 5) != "ready") {
        killAndReap(daemon);
        throw VolumeError(script.filename().string() +
                          " did not mount: " + contentOf(errPath.string()));
    }
    return daemon;
}

// A FUSE file system of the tests' own (script, with options before the two folders) over
// scratch/backing, mounted on scratch/volume for as long as it lives; what the daemon says goes
// to scratch/SCRIPT.err. Its control names (".tarvimo-…") answer with a size.
class FuseVolume {
public:
    FuseVolume(const std::filesystem::path& script, const std::filesystem::path& scratch,
               std::vector<std::string> options = {})
        : scratch_(scratch), backing_(scratch / "backing"), root_(scratch / "volume"),
          errPath_(scratch / (script.stem().string() + ".err"))
    {
        std::filesystem::create_directory(backing_);
        std::filesystem::create_directory(root_);
        options.push_back(backing_.string());
        options.push_back(root_.string());
        daemon_ = startFuseDaemon(script, options, errPath_);
    }
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;
    ~FuseVolume()
    {
        if (daemon_ == 0) {
            return;
        }
        unmount();
        int status = 0;
        if (!waitFor(daemon_, toolDeadlineMs, status)) {
            killAndReap(daemon_);
        }
    }

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& backing() const { return backing_; }
    const std::filesystem::path& errPath() const { return errPath_; }

    // The daemon dies at once, with whatever it held, and the dead mount goes.
    void pull()
    {
        killAndReap(daemon_);
        daemon_ = 0;
        unmount();
    }

    // The size the daemon answers for a control name, or -1 when it does not.
    std::int64_t controlSize(const std::string& control) const
    {
        struct stat said;
        if (::stat((root_ / control).c_str(), &said) != 0) {
            return -1;
        }
        return said.st_size;
    }

private:
    void unmount() const
    {
        try {
            run({"umount", "-l", root_.string()}, scratch_);
        } catch (const std::exception&) {
        }
    }

    std::filesystem::path scratch_;
    std::filesystem::path backing_;
    std::filesystem::path root_;
    std::filesystem::path errPath_;
    pid_t daemon_ = 0;
};

} // namespace tarvimo::testing
