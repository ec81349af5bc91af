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
};

// Waits `duration`. The system timer overshoots sub-millisecond sleeps by as
// much as the sleep itself, which would double the query pacing of the
// read-back; such short waits watch the clock instead of sleeping.
void wait_precisely(Seconds duration);

class SleepPause final : public Pause {
public:
    void pause(Seconds duration) override { wait_precisely(duration); }
};

}  // namespace velmora::core
