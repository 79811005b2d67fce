// What the command channel's Windows and POSIX halves share: the client's lines and the
// listener's worker, whose thread takes the channel's connections.
#pragma once

#include "control/CommandChannel.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// How long `trelvo --toggle` waits for the running Trelvo to carry the command out.
inline constexpr std::chrono::seconds kAnswerWait{3};

// What the client says when no Trelvo takes \a command.
std::string NoneRunning(SwitchCommand command);
// What the client says when the running Trelvo took \a command but gave no answer.
std::string NoAnswer(SwitchCommand command);
// What the client says when the running Trelvo serves too many connections to take \a command.
std::string Busy(SwitchCommand command);
// SendCommand's exit code for what came back, \a answer, and in \a said what the client
// says of it: nothing while the value was sent.
int Outcome(SwitchCommand command, const std::string& answer, std::string& said);

// What the listener reports of a line that is no command.
inline constexpr const char* kGarbage =
    "ignored what came on the command channel: it is not toggle, pre or post";

struct CommandListener::Worker
{
    Worker(Post post, Problems& problems) : post(std::move(post)), problems(problems) {}
    // Lets the channel go.
    virtual ~Worker() = default;

    // Takes the connections until told to stop; runs on the worker's thread.
    virtual void Run() = 0;
    // Has Run return soon; \a stop is set already.
    virtual void Wake() = 0;

    // Has the window carry out \a commands, all posted at once so that it carries them out
    // in one go, and waits for their answers, in order. Stops early when told to stop
    // meanwhile or when the window has gone: fewer answers then.
    std::vector<std::string> Carry(const std::vector<SwitchCommand>& commands);

    Post post;
    Problems& problems;
    std::atomic<bool> stop{false};
    std::thread thread;
};
