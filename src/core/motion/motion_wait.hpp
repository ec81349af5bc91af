// The long waits of a move (a step's time, a point's due moment) in short
// slices, so that the host may interrupt them between slices (Ctrl-C) through
// its pause's interruption point. The last slice ends to the microsecond.
#pragma once

#include "core/bus/frame_gate.hpp"
#include "core/bus/pause.hpp"

namespace velmora::core {

// Blocks until `deadline`. The host's interruption leaves as an exception.
void wait_until(Pause& pause, Clock::time_point deadline);

// The same for work planned under `ticket`: false as soon as a stop (or the
// host giving up) cancels it.
bool wait_until(Pause& pause, FrameGate& gate, Clock::time_point deadline, StopTicket ticket);

}  // namespace velmora::core
