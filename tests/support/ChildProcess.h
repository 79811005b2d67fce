// Child processes for tests against real MIDI services: servers and receivers with their
// output in a log file, ended with the test and never outliving it.
#pragma once

#include "Polling.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// A child process with its output in a file; stopped when destroyed: \a stopSignal first,
// SIGKILL if it has not ended 5 s later. It gets SIGTERM if the test process dies first.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment, const std::filesystem::path& output,
                 int stopSignal = SIGTERM);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Stop();
    // The exit code once it has ended by itself, else -1.
    int ExitCode() const { return exitCode_; }
    const std::filesystem::path& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int stopSignal_;
    std::filesystem::path output_;
};

// A fresh folder for the logs of a test's servers and receivers, removed with them.
class LogFolder
{
public:
    explicit LogFolder(const std::string& prefix);
    ~LogFolder();
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// This process's environment.
std::vector<std::string> CurrentEnvironment();

// All of the text in \a path; empty when it cannot be read.
std::string TextOf(const std::filesystem::path& path);

// Prints every file in \a folder to standard output, each under its name: a failed test's
// server and receiver logs.
void PrintLogs(const std::filesystem::path& folder);
