// The local channel between `trelvo --toggle` (and --pre, --post) and the Trelvo running for
// this user: a Unix socket in a folder that only the user can open, or on Windows a named
// pipe that only the user may open. The first running Trelvo listens; later ones do not.
#pragma once

#include "control/CommandProtocol.h"
#include "session/Problems.h"

#include <functional>
#include <future>
#include <memory>
#include <string>

// Sends \a command to the Trelvo running for this user and waits for its answer. Returns the
// process's exit code: 0 once the command has been carried out, 1 when no Trelvo takes it,
// it is serving too many connections to take it, or it did not answer. \a said gets the line
// to print on stderr, if any.
int SendCommand(SwitchCommand command, std::string& said);

class CommandListener
{
public:
    // Carries out a command on the window's thread; the future holds the answer to send back.
    using Post = std::function<std::future<std::string>(SwitchCommand)>;
    enum class Started
    {
        Listening,
        // Another Trelvo of this user takes the commands already; this one takes them over
        // once that one has gone.
        AnotherListens,
        Failed,
    };

    CommandListener();
    ~CommandListener();
    CommandListener(const CommandListener&) = delete;
    CommandListener& operator=(const CommandListener&) = delete;

    // Takes the channel, if no other Trelvo of this user has it, and listens on a thread of
    // its own; what came on the channel and was ignored goes to \a problems, from that
    // thread, which must outlive the listening. \a why says what failed. Where another
    // Trelvo has it, the thread waits for it to let the channel go, takes it within a second
    // and calls \a tookOver, on that thread.
    Started Start(Post post, Problems& problems, std::string& why,
                  std::function<void()> tookOver = {});
    // Stops listening and lets the channel go; commands not carried out by now get no answer.
    void Stop();

    struct Worker;

private:
    // Runs \a worker on its own thread.
    void Begin(std::unique_ptr<Worker> worker);

    std::unique_ptr<Worker> worker_;
};
