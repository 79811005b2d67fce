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

struct WorkerLink
{
    virtual ~WorkerLink() = default;

    // Wakes the back end's thread; safe from any thread.
    virtual void Wake() = 0;

    // On the window's thread, with \a held taken: a new request, which the back end's thread
    // takes once woken. Whether it was done within \a limit.
    bool Ask(std::unique_lock<std::mutex>& held, std::chrono::milliseconds limit)
    {
        const std::uint64_t request = ++requests;
        Wake();
        return answered.wait_for(held, limit, [&] { return done >= request; });
    }

    // On the window's thread: waits up to \a limit for the thread's first list.
    void AwaitList(std::unique_lock<std::mutex>& held, std::chrono::milliseconds limit)
    {
        answered.wait_for(held, limit, [this] { return listedOnce; });
    }

    // On the back end's thread: \a request is done; the window's thread may go on.
    void Answer(std::uint64_t request)
    {
        {
            std::lock_guard guard(lock);
            done = request;
        }
        answered.notify_all();
    }

    // On the back end's thread: the output can now be reached, or no longer; \a back when
    // that is a return.
    void Publish(bool reach, bool back)
    {
        std::lock_guard guard(lock);
        reachable = reach;
        if (back)
            ++returns;
    }

    // On the window's thread: what the back end's thread has seen.
    bool Reached()
    {
        std::lock_guard guard(lock);
        return reachable;
    }
    unsigned Returned()
    {
        std::lock_guard guard(lock);
        return returns;
    }
    void Listen(std::function<void()> changed)
    {
        std::lock_guard guard(lock);
        listener = std::move(changed);
    }

    // Calls the listener, outside the lock.
    void Tell()
    {
        std::function<void()> call;
        {
            std::lock_guard guard(lock);
            call = listener;
        }
        if (call)
            call();
    }

    std::mutex lock;
    std::condition_variable answered;
    bool stop = false;
    bool finished = false;
    std::uint64_t requests = 0;
    std::uint64_t done = 0;
    OpenResult result = OpenResult::Failed;
    bool listedOnce = false;
    bool reachable = false;
    unsigned returns = 0;
    std::function<void()> listener;
};
