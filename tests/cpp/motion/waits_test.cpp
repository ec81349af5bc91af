// The long waits that a host may interrupt: the one slice loop and its pauses,
// the host exit's wait for pending moves (and what an interruption gives up),
// and the loops a host asks to stop before it goes away.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "../check.hpp"
#include "core/bus/frame_gate.hpp"
#include "core/motion/motion_wait.hpp"
#include "core/motion/pending_moves.hpp"

namespace {

using namespace velmora;
using core::Clock;
using test::check_that;
using namespace std::chrono_literals;

// Thrown by CountingPause to model a host interruption; throws_interrupted catches only this type,
// so any other exception still escapes and fails the test.
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Counts its interruption points and throws at the `interrupt_at`-th one (never when 0).
struct CountingPause final : core::Pause {
    // Counts every interruption_point call since construction, including the one that throws.
    int points = 0;
    int interrupt_at = 0;
    // Delegates to core::pause_in_slices with itself, so the counts below observe how the core's
    // slicing calls interruption_point.
    void pause(core::Seconds duration) override { core::pause_in_slices(*this, duration); }
    void interruption_point() override {
        // Pre-increment: with interrupt_at = 2 the first call leaves points at 1 and passes, and
        // the second makes it 2 and throws.
        if (++points == interrupt_at) throw Interrupted();
    }
};

// Returns true only when f throws Interrupted, and false when f returns normally.
template <class F>
bool throws_interrupted(F&& f) {
    try {
        f();
    } catch (const Interrupted&) {
        return true;
    }
    return false;
}

void slices() {
    CountingPause pause;
    auto start = Clock::now();
    core::wait_until(pause, start + 110ms);
    auto waited = Clock::now() - start;
    check_that(waited >= 110ms && waited < 1s, "a wait ends at its deadline");
    // For a 110 ms wait, 4 to 6 points bounds the slice count and shows that no point runs after
    // the final slice of a wait.
    check_that(pause.points >= 4 && pause.points <= 6,
               "the host may interrupt it between slices, not after the last");

    // Assigning a fresh CountingPause resets both points and interrupt_at between cases.
    pause = CountingPause{};
    pause.interrupt_at = 2;
    start = Clock::now();
    // The second point throws, so a 10 s wait must end within about two slices, well under 1 s.
    check_that(throws_interrupted([&] { core::wait_until(pause, Clock::now() + 10s); }) &&
                   Clock::now() - start < 1s,
               "an interruption ends a long wait within its slices");

    pause = CountingPause{};
    pause.interrupt_at = 1;
    // Unlike wait_until above, a plain pause ends with an interruption point, so interrupt_at = 1
    // throws even for this short 5 ms pause.
    check_that(throws_interrupted([&] { pause.pause(core::Seconds{0.005}); }),
               "a pause runs the interruption point after its last slice too");

    core::FrameGate gate;
    // Taken before the stop is raised, so this ticket names work planned before it.
    const core::StopTicket planned = gate.ticket();
    pause = CountingPause{};
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        gate.raise_emergency_stop(core::Seconds{0.5});
    });
    start = Clock::now();
    // This overload also watches the gate; it returns false when the emergency stop, raised 50 ms
    // in, ends the wait, rather than at the 10 s deadline.
    const bool due = core::wait_until(pause, gate, Clock::now() + 10s, planned);
    stopper.join();
    check_that(!due && Clock::now() - start < 1s, "a stop ends the wait of planned work");
    // Releasing the stop must not clear what planned announces: it stays announced as cancelled,
    // while a ticket taken now is not.
    gate.set_emergency_stop_active(false);
    check_that(gate.announces_cancelled(planned) && !gate.announces_cancelled(gate.ticket()),
               "work a stop ended says so after the release too; work planned since does not");
    const core::StopTicket given_up = gate.ticket();
    // Cancelling here marks given_up as cancelled without announcing it, unlike the stop above.
    gate.cancel_planned_work();
    check_that(gate.cancelled(given_up) && !gate.announces_cancelled(given_up),
               "work the host gave up without a stop ends without a word");
}

void pending_moves() {
    core::PendingMoves moves;
    auto starts = std::make_shared<core::DetachedStarts>();
    auto signal = std::make_shared<core::StopSignal>();
    std::atomic<bool> started{false};
    starts->launch([&] {
        std::this_thread::sleep_for(30ms);
        started = true;
    });
    // track returns true only for the first move noted, so the caller installs the exit hook once.
    check_that(moves.track(starts, signal, signal->ticket(), Clock::now() + 80ms),
               "the first move noted asks for the exit hook");
    check_that(!moves.track(starts, signal, signal->ticket(), Clock::now() + 80ms),
               "later ones do not");
    CountingPause pause;
    auto start = Clock::now();
    moves.wait_all(pause);
    // The deadline was set just before start, so less than 80 ms may pass between start and that
    // deadline; 75 ms leaves that slack.
    check_that(started && Clock::now() - start >= 75ms && Clock::now() - start < 1s,
               "the exit waits for the starts and the move's planned end");

    // An interruption gives up what still waits: the move's ticket is cancelled
    // and a start still waiting for its moment is abandoned, not sent.
    core::PendingMoves interrupted;
    auto waiting = std::make_shared<core::DetachedStarts>();
    auto stop = std::make_shared<core::StopSignal>();
    const core::StopTicket ticket = stop->ticket();
    std::atomic<bool> sent{false};
    // The abandon hook cancels every ticket on stop, which makes the start's wait return false so
    // sent stays false.
    waiting->set_abandon([&] { stop->cancel_all(); });
    waiting->launch([&] {
        // sent becomes true only if the 10 s wait returns true, meaning the start would have been
        // sent.
        if (stop->wait_until(Clock::now() + 10s, ticket)) sent = true;
    });
    interrupted.track(waiting, stop, ticket, Clock::now() + 10s);
    pause = CountingPause{};
    pause.interrupt_at = 2;
    start = Clock::now();
    check_that(throws_interrupted([&] { interrupted.wait_all(pause); }),
               "the interruption goes on to the host");
    check_that(Clock::now() - start < 1s && !sent && stop->cancelled(ticket),
               "and what still waited was given up");
}

// What a start holds may be the last hold on its owner (the host's object, in
// the controller): the owner then goes away on that start's own thread, and a
// wait of the owner's made there may meet a waiter that is joining that thread.
void starts_outliving_their_owner() {
    // Watches the starts object's lifetime without holding it.
    std::weak_ptr<core::DetachedStarts> watch;
    {
        auto starts = std::make_shared<core::DetachedStarts>();
        watch = starts;
        starts->launch([] { std::this_thread::sleep_for(10ms); });
        // This capture outlives the scope's shared_ptr, so the object is destroyed on this start's
        // thread when its 30 ms sleep ends.
        starts->launch([owner = starts] { std::this_thread::sleep_for(30ms); });
    }
    const auto deadline = Clock::now() + 5s;
    while (!watch.expired() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    check_that(watch.expired(), "the owner went with its last start, on that start's thread");

    struct WaitsWhenReleased {
        core::DetachedStarts& owner;
        // Calls wait_all from a destructor that runs on a start's thread, while the main thread
        // may be inside wait_all joining that thread.
        ~WaitsWhenReleased() { owner.wait_all(); }
    };
    core::DetachedStarts starts;
    std::atomic<bool> joined{false};
    auto hold = std::make_shared<WaitsWhenReleased>(WaitsWhenReleased{starts});
    starts.launch([hold] { std::this_thread::sleep_for(30ms); });
    // Drops the main thread's hold so the lambda's copy is the last one.
    hold.reset();
    std::thread watchdog([&] {
        const auto until = Clock::now() + 5s;
        while (!joined && Clock::now() < until) std::this_thread::sleep_for(1ms);
        check_that(joined.load(), "a start that waits on its owner while being joined ends");
        // If the join never ends, flush what was reported and exit with 1 at once, since the
        // blocked join would otherwise hang the run.
        if (!joined) {
            std::fflush(stdout);
            std::_Exit(1);
        }
    });
    starts.wait_all();
    joined = true;
    watchdog.join();
}

void running_loops() {
    core::RunningLoops loops;
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        const core::RunningLoops::Running counted(loops);
        running = true;
        while (!loops.stopping()) std::this_thread::sleep_for(1ms);
        // Sleeping after stopping() turns true checks that stop_all waits for counted to go out of
        // scope, not just until the flag is set.
        std::this_thread::sleep_for(20ms);  // the pass it was in
        ended = true;
    });
    while (!running) std::this_thread::yield();
    loops.stop_all(core::Seconds{2});
    check_that(ended.load(), "the host's exit waits for a loop to finish its pass");
    loop.join();

    core::RunningLoops stuck;
    std::atomic<bool> hanging{false};
    std::atomic<bool> release{false};
    std::thread hung([&] {
        const core::RunningLoops::Running counted(stuck);
        hanging = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!hanging) std::this_thread::yield();
    const auto start = Clock::now();
    // hung never ends by itself, so stop_all can only return once its 0.05 s limit passes.
    stuck.stop_all(core::Seconds{0.05});
    check_that(Clock::now() - start < 1s, "a loop that does not end holds the exit only a while");
    // Released only after the check, so hung can end and be joined.
    release = true;
    hung.join();
}

}  // namespace

// Each name maps to one test function above; argc and argv go to run_groups unchanged.
int main(int argc, char** argv) {
    return test::run_groups(argc, argv,
                            {{"slices", slices},
                             {"pending", pending_moves},
                             {"starts", starts_outliving_their_owner},
                             {"loops", running_loops}});
}
