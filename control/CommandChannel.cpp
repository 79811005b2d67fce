/*
 * Turns what a client got back into its exit code and stderr line, and runs the listener's life
 * cycle for both platforms. On the listening side, Run hands the commands it has read to Carry,
 * which posts them and gathers the answers. Stop, called from another thread, shares the atomic
 * stop flag with both, so either can end early.
 */
#include "control/CommandChannelWorker.h"

#include <future>
#include <utility>

using namespace std::chrono_literals;

std::string NoneRunning(SwitchCommand command)
{
    return std::string("Trelvo: no Trelvo is running for this user to take --") +
           CommandWord(command);
}

std::string NoAnswer(SwitchCommand command)
{
    return std::string("Trelvo: the running Trelvo did not carry out --") + CommandWord(command);
}

std::string Busy(SwitchCommand command)
{
    return std::string("Trelvo: the running Trelvo has too many connections open to take --") +
           CommandWord(command) + "; try again";
}

namespace {

// What the client says of the answer \a line: nothing while the value was sent.
std::string SaidOfAnswer(const std::string& line)
{
    if (line.find("nothing sent") == std::string::npos)
        return {};
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    return "Trelvo: " + shown;
}

} // namespace

int Outcome(SwitchCommand command, const std::string& answer, std::string& said)
{
    if (answer == kBusyAnswer) {
        said = Busy(command);
        return 1;
    }
    // Clients read until a newline, the deadline or a closed connection, so without one the answer
    // is empty or cut short.
    if (answer.find('\n') == std::string::npos) {
        said = NoAnswer(command);
        return 1;
    }
    // An answer with "nothing sent" still returns 0; only the stderr line differs.
    said = SaidOfAnswer(answer);
    return 0;
}

std::vector<std::string> CommandListener::Worker::Carry(const std::vector<SwitchCommand>& commands)
{
    // How often a listener waiting for the window looks whether it is told to stop.
    constexpr auto kStopLook = 50ms;
    std::vector<std::string> answers;
    // A promise dropped unanswered makes get throw: if that is the second of two, the first answer
    // is still returned.
    try {
        std::vector<std::future<std::string>> pending;
        for (SwitchCommand command : commands)
            pending.push_back(post(command));
        for (std::future<std::string>& answer : pending) {
            // Wake cannot interrupt a future's wait, hence the short slices.
            while (answer.wait_for(kStopLook) != std::future_status::ready)
                if (stop)
                    return answers;
            answers.push_back(answer.get());
        }
    } catch (...) {
    }
    return answers;
}

void CommandListener::Begin(std::unique_ptr<Worker> worker)
{
    Worker* running = worker.get();
    worker->thread = std::thread([running] { running->Run(); });
    worker_ = std::move(worker);
}

void CommandListener::Stop()
{
    if (!worker_)
        return;
    // Set before Wake, so that the woken thread finds it; the join must precede the reset, as Run
    // uses the worker until it returns.
    worker_->stop = true;
    worker_->Wake();
    worker_->thread.join();
    worker_.reset();
}

CommandListener::CommandListener() = default;

CommandListener::~CommandListener()
{
    Stop();
}
