// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One playback host process: started with its socket on descriptor 3, ended for sure. When to
// start or end one is HostSupervision's; what is said over the socket is PlaybackHostLink's.

#include <string>
#include <sys/types.h>
#include <vector>

namespace wavlet
{

// How a host is started: the program run, with these arguments (argv[0] first).
struct HostCommand
{
    std::string program;
    std::vector<std::string> arguments;
};

class HostProcess
{
  public:
    // The program file is held open from here on, so a newer release installed over it meanwhile
    // does not replace the host that is started.
    explicit HostProcess(HostCommand command);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts a host; answers whether it runs. Its socket (this end, non-blocking) is socket().
    bool start();
    // Ends the host: closes the socket, which a healthy host leaves on within milliseconds, and
    // kills it otherwise. Answers its wait status (0 when none ran).
    int stop();

    int socket() const { return fd_; }
    pid_t pid() const { return pid_; }
    const std::string& program() const { return command_.program; }
    // The host's resident memory, KiB; 0 when it cannot be read.
    long residentKiB() const;

  private:
    HostCommand command_;
    int program_ = -1; // the host program, held open
    int fd_ = -1;
    pid_t pid_ = 0;
};

} // namespace wavlet
