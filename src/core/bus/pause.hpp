// How the controller's algorithms wait. A host may wait in slices and look for
// an interruption between them; the default simply waits.
#pragma once

#include <chrono>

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
