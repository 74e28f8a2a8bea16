// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/HostProcess.h"

#include "Diagnostics.h"
#include "playhost/PlaybackHost.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wavlet
{

HostProcess::HostProcess(HostCommand command) : command_(std::move(command))
{
    // Held open above the host's own descriptor, which the spawn overwrites, and started
    // through /proc/self/fd: the very file found at start, even once a newer release has
    // been installed over it.
    const int fd = ::open(command_.program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        program_ = ::fcntl(fd, F_DUPFD_CLOEXEC, kPlaybackHostFd + 1);
        ::close(fd);
    }
}

HostProcess::~HostProcess()
{
    stop();
    if (program_ >= 0)
        ::close(program_);
}

bool HostProcess::start()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        note("playback: no socket for the host: %s", std::strerror(errno));
        return false;
    }
    // The child end must not already be descriptor 3: dup2 onto itself would keep close-on-exec.
    int childEnd = ends[1];
    if (childEnd == kPlaybackHostFd) {
        childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kPlaybackHostFd + 1);
        ::close(ends[1]);
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kPlaybackHostFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (std::string& word : command_.arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const std::string path =
        program_ >= 0 ? "/proc/self/fd/" + std::to_string(program_) : command_.program; // the child's own table
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childEnd);
    if (error != 0) {
        note("playback: cannot start %s: %s", command_.program.c_str(), std::strerror(error));
        ::close(ends[0]);
        return false;
    }
    pid_ = pid;
    fd_ = ends[0];
    return true;
}

int HostProcess::stop()
{
    if (fd_ >= 0) {
        ::close(fd_); // a host that still runs reads the end and leaves
        fd_ = -1;
    }
    int status = 0;
    if (pid_ > 0) {
        // Closing its socket ends a healthy host within milliseconds; anything else is
        // killed rather than waited for.
        bool ended = false;
        for (int i = 0; i < 20 && !ended; ++i) {
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended)
                ::usleep(5000);
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }
    return status;
}

long HostProcess::residentKiB() const
{
    if (pid_ <= 0)
        return 0;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/statm").c_str(), "r");
    if (!f)
        return 0;
    long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

} // namespace wavlet
