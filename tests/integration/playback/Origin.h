// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live HTTPS origin of tests/fixtures/hls_origin.py as a child process of a C++ test, on
// 127.0.0.1 with its own throwaway CA. Needs WAVLET_PYTHON3 and WAVLET_ORIGIN_SCRIPT defined.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs a Python HLS server for as long as an object lives. The constructor spawns the script with
// a fresh temporary directory, waits for the ready file to appear there, and takes the ports and
// the CA path from its JSON. The URL methods are built from those values, so a test checks up()
// first: after a failed spawn or a timeout the ports stay 0 and the CA path empty. The destructor
// ends the child, then deletes the directory.
extern char** environ;

namespace wavlet::test
{

class Origin
{
  public:
    // window: seconds of the rewindable playlist's window; empty for the origin's default.
    // extra: more of hls_origin.py's options.
    explicit Origin(const std::string& channels = "p1", const std::string& backlog = "3",
                    const std::string& window = "", const std::vector<std::string>& extra = {})
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/wavlet-http-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string ready = dir_ + "/ready.json";
        std::vector<std::string> args = {
            WAVLET_PYTHON3, WAVLET_ORIGIN_SCRIPT, "--state-dir", dir_ + "/state", "--ready-file",
            ready,          "--channels",         channels,      "--backlog",     backlog};
        if (!window.empty()) {
            args.push_back("--window");
            args.push_back(window);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of args, so args must stay unchanged until the
        // spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // Waits at most 600 x 50 ms = 30 s; a failed spawn, with pid_ at -1, skips the wait.
        for (int i = 0; i < 600 && pid_ > 0 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(ready);
        std::stringstream text;
        text << in.rdbuf();
        const std::string json = text.str();
        std::smatch m;
        // The quote before port keeps this from matching inside "control_port".
        if (std::regex_search(json, m, std::regex("\"port\": (\\d+)")))
            port_ = std::stoi(m[1]);
        if (std::regex_search(json, m, std::regex("\"control_port\": (\\d+)")))
            controlPort_ = std::stoi(m[1]);
        if (std::regex_search(json, m, std::regex("\"ca_file\": \"([^\"]+)\"")))
            ca_ = m[1];
    }

    ~Origin()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Blocks until the child has ended, which reaps it and keeps it from writing into the
            // directory during the removal.
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }

    bool up() const { return port_ > 0 && !ca_.empty(); }
    std::string base() const { return "https://live.radio.localhost:" + std::to_string(port_); }
    std::string master() const { return base() + "/hls/live/2118698/p1/masterab.m3u8"; }
    std::string control(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(controlPort_) + path;
    }
    const std::string& ca() const { return ca_; }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    std::string ca_;
};

} // namespace wavlet::test
