// Drive starts that outlive the call that planned them: each runs on its own
// thread, and nothing waits for it unless its owner does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bus/frame_gate.hpp"
#include "core/bus/pause.hpp"

namespace velmora::core {

class DetachedStarts {
public:
    DetachedStarts() = default;
    ~DetachedStarts() { wait_all(); }
    DetachedStarts(const DetachedStarts&) = delete;
    DetachedStarts& operator=(const DetachedStarts&) = delete;

    // Runs `body` (which must not throw) on a new thread, inside the calls the
    // calling thread is in; threads that have ended are joined on the way.
    // `body` is let go of before the start counts as ended, on its own thread:
    // what it holds (the host's object, say) goes there, and may take these
    // starts' owner with it.
    void launch(std::function<void()> body);
    // True once every start launched so far has ended; false when `deadline`
    // came first.
    bool wait_all_until(Clock::time_point deadline);
    // Joins every thread launched so far; safe from several threads at once.
    // Called on one of the starts' own threads (whose body let go of the last
    // hold on the owner), it joins the others and leaves its own thread to end
    // by itself: that thread touches nothing of the owner any more.
    void wait_all();

    // How the owner gives up every start still waiting (a host that will not
    // wait any longer); cleared by an owner that goes away first.
    void set_abandon(std::function<void()> abandon);
    void abandon();

private:
    struct Start {
        std::thread thread;
        std::thread::id id;     // kept apart: `thread` itself changes while it is joined
        bool ended = false;     // its body is over and let go of
        bool claimed = false;   // a waiter joins it, or it was left to end by itself
        bool detached = false;  // left to end by itself
    };
    // What a start's thread still touches once its body is over; it lives as
    // long as the last of them, so the owner may go first.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;  // a start ended, or a waiter joined one
        std::list<Start> starts;
        std::size_t running = 0;
    };
    static void run(Shared& shared, Start& start, std::function<void()>& body,
                    const FrameGate::CarriedCalls& calls);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex abandon_mutex_;
    std::function<void()> abandon_;
};

// Loops that run on threads the host owns and may never join (a mirror of the
// arm's angles): before the host goes away it asks them to stop and gives them
// a while to finish their pass.
class RunningLoops {
public:
    // Counts one loop as running for its lifetime.
    class Running {
    public:
        explicit Running(RunningLoops& loops);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        RunningLoops& loops_;
    };

    // True once the host has asked every loop to stop.
    bool stopping() const { return stopping_.load(); }
    // Asks every loop to stop and waits at most `limit` for the running ones to end.
    void stop_all(Seconds limit);

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace velmora::core
