// The window's side of a back end whose service handle one thread of its own keeps: whether an
// output is open, what that thread has published of it, and the bounded wait for its answer
// to an open. JACK's, ALSA's and WinMM's back ends are built on it.
#pragma once

#include "midi/MidiBackend.h"
#include "midi/WorkerLink.h"
#include "session/Problems.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class WorkerBackend : public MidiBackend
{
public:
    WorkerBackend(const WorkerBackend&) = delete;
    WorkerBackend& operator=(const WorkerBackend&) = delete;

    // How long the window's thread waits for the back end's thread to answer, at most.
    static constexpr std::chrono::milliseconds kAnswer{1000};

    bool Reachable() final { return open_ && link_->Reached(); }
    unsigned Returns() final { return link_->Returned(); }
    void SetListener(std::function<void()> changed) final { link_->Listen(std::move(changed)); }

protected:
    explicit WorkerBackend(std::shared_ptr<WorkerLink> link) : link_(std::move(link)) {}

    // Starts the thread of \a core (its Run), which keeps the core alive itself; where none
    // can be started, \a problems hears that the outputs of \a service are not listed.
    template <class Core>
    static bool StartWorker(const std::shared_ptr<Core>& core, Problems& problems,
                            const std::string& service);

    // With the link's lock in \a held, after the caller has put what to open into the core:
    // asks the thread to open it and waits up to kAnswer. The thread's result, which also sets
    // open_. When it does not answer in time, \a giveUp takes the wish back (the lock still
    // held), the request is withdrawn, and \a problems hears \a unanswered: Failed.
    OpenResult AskToOpen(std::unique_lock<std::mutex>& held, const std::function<void()>& giveUp,
                         Problems& problems, const std::string& unanswered)
    {
        if (!link_->Ask(held, kAnswer)) {
            giveUp();
            link_->Withdraw(held);
            held.unlock();
            problems.Report(unanswered);
            return OpenResult::Failed;
        }
        const OpenResult result = link_->Result(held);
        open_ = result == OpenResult::Opened;
        return result;
    }

    // An output is open: Send and Close act, Reachable may be true. Written on the window's
    // thread; read by a Send from another (CombinedMidiBackend's, for an input's change).
    std::atomic<bool> open_{false};

private:
    std::shared_ptr<WorkerLink> link_;
};

template <class Core>
bool WorkerBackend::StartWorker(const std::shared_ptr<Core>& core, Problems& problems,
                                const std::string& service)
{
    std::string why;
    if (core->Start([core] { core->Run(); }, why))
        return true;
    problems.Report("cannot follow " + service + " outputs: " + why +
                    "; its outputs are not listed");
    return false;
}
