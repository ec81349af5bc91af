// How the controller's algorithms wait. A host may wait in slices and look for
// an interruption between them; the default simply waits.
#pragma once

#include <chrono>
#include <optional>

namespace velmora::core {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

class Pause {
public:
    virtual ~Pause() = default;
    virtual void pause(Seconds duration) = 0;
    // Where a long wait that is not a pause (waiting for frames) lets the host
    // interrupt it; may throw the host's interruption.
    virtual void interruption_point() {}
};

// Waits `duration`. The system timer overshoots sub-millisecond sleeps by as
// much as the sleep itself; such short waits watch the clock instead of sleeping.
void wait_precisely(Seconds duration);

// How long a long wait may keep the host's interruption (Ctrl-C) waiting:
// short enough to feel immediate, long enough to cost nothing.
inline constexpr std::chrono::milliseconds kInterruptionSlice{20};

// The one way a long wait lets the host interrupt it. `wait_slice(until)`
// waits no later than `until` and gives an optional that holds the wait's
// result once it is over (empty: wait on); between slices the pause's
// interruption point runs, and what it throws ends the wait.
template <class WaitSlice>
auto wait_in_slices(Pause& pause, WaitSlice&& wait_slice,
                    Clock::duration slice = kInterruptionSlice) {
    for (;;) {
        auto outcome = wait_slice(Clock::now() + slice);
        if (outcome) return *outcome;
        pause.interruption_point();
    }
}

// A pause of `duration` in slices, the interruption point after each one,
// the last included: an interruption that came during the pause ends it
// before the algorithm goes on.
void pause_in_slices(Pause& pause, Seconds duration);

class SleepPause final : public Pause {
public:
    void pause(Seconds duration) override { wait_precisely(duration); }
};

// Timed starts sleep to an absolute deadline minus a margin and watch the
// clock for the rest. The margin is learnt from how late recent sleeps woke
// up on this machine, so a quiet machine spins for microseconds and a busy one
// for as long as it takes to stay on time.
Clock::duration timer_margin();
// Reports a sleep that was meant to end at `requested` and has just ended.
void note_wake_up(Clock::time_point requested);

// Blocks until `deadline`: sleeps to it less the margin, then watches the clock.
void sleep_until_precisely(Clock::time_point deadline);

// For its lifetime, the calling thread's sleeps end as close to their deadline
// as the kernel can make them (no timer slack); the thread's own setting comes
// back afterwards.
class PreciseTimer {
public:
    PreciseTimer();
    ~PreciseTimer();
    PreciseTimer(const PreciseTimer&) = delete;
    PreciseTimer& operator=(const PreciseTimer&) = delete;

private:
    long previous_slack_ns_;
};

}  // namespace velmora::core
