// What a back end shares with the one thread of its own that owns its service's handle: the
// window's requests and the thread's answers, and what the thread has seen of the open
// output. The window's thread waits for an answer a bounded time at most; the lock is never
// held across a call into the service's library.
#pragma once

#include "midi/MidiBackend.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

// Starts \a run on a thread of its own, left to end by itself; false, with \a why, where no
// thread can be started. The one way the back ends start their threads.
inline bool StartDetached(std::function<void()> run, std::string& why)
{
    try {
        std::thread(std::move(run)).detach();
        return true;
    } catch (const std::system_error& error) {
        why = error.what();
        return false;
    }
}

class WorkerLink
{
public:
    virtual ~WorkerLink() = default;

    // Wakes the back end's thread; safe from any thread.
    virtual void Wake() = 0;

    // Starts the back end's thread, \a run, which keeps what it uses alive itself. Where no
    // thread can be started, \a why says why, the link counts as listed and ended, so that
    // nobody waits for the thread, and false comes back.
    bool Start(std::function<void()> run, std::string& why)
    {
        if (StartDetached(std::move(run), why))
            return true;
        std::lock_guard guard(lock_);
        listedOnce_ = true;
        finished_ = true;
        return false;
    }

    // The lock of what the back end shares with its thread besides the link's own.
    std::mutex& Lock() { return lock_; }

    // The window's side, each with Lock() held in \a held.

    // A new request, which the back end's thread takes once woken. Whether it was done within
    // \a limit.
    bool Ask(std::unique_lock<std::mutex>& held, std::chrono::milliseconds limit)
    {
        const std::uint64_t request = ++requests_;
        Wake();
        return answered_.wait_for(held, limit, [&] { return done_ >= request; });
    }

    // Gives up on the last request: a new one, not waited for, which has the back end's thread
    // undo what it did for the last.
    void Withdraw(std::unique_lock<std::mutex>&)
    {
        ++requests_;
        Wake();
    }

    // Asks the back end's thread to end, the listener dropped; whether it ended within
    // \a limit. A thread that does not end in time is left behind.
    bool Stop(std::unique_lock<std::mutex>& held, std::chrono::milliseconds limit)
    {
        stop_ = true;
        ++requests_;
        listener_ = nullptr;
        Wake();
        return answered_.wait_for(held, limit, [this] { return finished_; });
    }

    // Waits up to \a limit for the thread's first list; whether it is there.
    bool AwaitList(std::unique_lock<std::mutex>& held, std::chrono::milliseconds limit)
    {
        return answered_.wait_for(held, limit, [this] { return listedOnce_; });
    }
    bool HasListed(std::unique_lock<std::mutex>&) const { return listedOnce_; }

    // The number the next request will have.
    std::uint64_t NextRequest(std::unique_lock<std::mutex>&) const { return requests_ + 1; }

    // How the last open that the thread answered ended.
    OpenResult Result(std::unique_lock<std::mutex>&) const { return result_; }

    // The back end's thread's side.

    // With Lock() held: whether it is to end, and the request to take, if one came since the
    // last taken (0 for none).
    bool Stopping() const { return stop_; }
    std::uint64_t Take()
    {
        if (requests_ == taken_)
            return 0;
        taken_ = requests_;
        return taken_;
    }
    // With Lock() held: how an open ended, for Result.
    void SetResult(OpenResult result) { result_ = result; }

    // \a request is done; the window's thread may go on.
    void Answer(std::uint64_t request)
    {
        {
            std::lock_guard guard(lock_);
            done_ = request;
        }
        answered_.notify_all();
    }

    // The thread's first list is there.
    void MarkListed()
    {
        {
            std::lock_guard guard(lock_);
            listedOnce_ = true;
        }
        answered_.notify_all();
    }

    // The thread ends now.
    void Finish()
    {
        {
            std::lock_guard guard(lock_);
            finished_ = true;
        }
        answered_.notify_all();
    }

    // The output can now be reached, or no longer; \a back when that is a return. With
    // \a opened, it has just been opened: its returns count from none.
    void Publish(bool reach, bool back, bool opened = false)
    {
        std::lock_guard guard(lock_);
        PublishHeld(reach, back, opened);
    }
    // The same, with Lock() held.
    void PublishHeld(bool reach, bool back, bool opened = false)
    {
        reachable_ = reach;
        if (opened)
            returns_ = 0;
        if (back)
            ++returns_;
    }

    // What the back end's thread has seen: Reached on the window's thread, ReachedHeld on
    // either, with Lock() held.
    bool Reached()
    {
        std::lock_guard guard(lock_);
        return reachable_;
    }
    bool ReachedHeld() const { return reachable_; }
    unsigned Returned()
    {
        std::lock_guard guard(lock_);
        return returns_;
    }

    // Installs \a changed, which Tell calls.
    void Listen(std::function<void()> changed)
    {
        std::lock_guard guard(lock_);
        listener_ = std::move(changed);
    }

    // Calls the listener, outside the lock.
    void Tell()
    {
        std::function<void()> call;
        {
            std::lock_guard guard(lock_);
            call = listener_;
        }
        if (call)
            call();
    }

private:
    std::mutex lock_;
    std::condition_variable answered_;
    bool stop_ = false;
    bool finished_ = false;
    std::uint64_t requests_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t done_ = 0;
    OpenResult result_ = OpenResult::Failed;
    bool listedOnce_ = false;
    bool reachable_ = false;
    unsigned returns_ = 0;
    std::function<void()> listener_;
};
