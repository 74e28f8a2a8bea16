// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw/DrawProgram.h"

#include "Diagnostics.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Finds the drawing program in the folder of the running executable and runs it as a child process
// under a time limit. The child is started with posix_spawn and then polled until it ends, can no
// longer be waited for or overruns the limit. Only an exit with status 0 gives true; the other
// outcomes leave a note and give false.
extern char** environ;

namespace wavlet::draw
{

std::string programBesideThis()
{
    char self[4096];
    // readlink adds no terminating null, so the string is made from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string();
    // When readlink failed, the path is empty, rfind gives npos and npos + 1 wraps to 0, which
    // leaves the bare name.
    return path.substr(0, path.rfind('/') + 1) + "wavlet-draw";
}

bool run(const std::string& program, const std::vector<std::string>& arguments, int timeoutMilliseconds)
{
    std::vector<std::string> args{"wavlet-draw"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Nothing of ours but the standard streams reaches it (O_CLOEXEC does the rest).
    pid_t pid = 0;
    // posix_spawn returns the error number itself and need not set errno.
    if (const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)) {
        note("cannot start %s: %s", program.c_str(), std::strerror(error));
        return false;
    }
    timespec start = {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        // WNOHANG makes this return 0 while the child still runs, which lets the loop go on to the
        // time check.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return true;
            note("%s %s ended with %s %d", program.c_str(), arguments.empty() ? "" : arguments[0].c_str(),
                 WIFEXITED(status) ? "status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            return false;
        }
        if (done < 0 && errno != EINTR) {
            note("lost %s: %s", program.c_str(), std::strerror(errno));
            return false;
        }
        timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 3.1 s it is 2000 - 800 = 1200 ms.
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // The second, blocking wait collects the killed child, which would otherwise stay as a
        // zombie.
        if (elapsed > timeoutMilliseconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            note("%s took longer than %d ms and was stopped", program.c_str(), timeoutMilliseconds);
            return false;
        }
        // It takes a few hundred milliseconds at most; a short poll costs nothing beside that.
        const timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace wavlet::draw
