// What a host process waits for before it ends, as it waits for its own
// non-daemon threads: every controller's pending drive starts, and every
// point-to-point move until its planned end (the move's own timer), unless a
// stop cancelled it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bus/frame_gate.hpp"
#include "core/bus/pause.hpp"
#include "core/motion/motion_threads.hpp"

namespace velmora::core {

class PendingMoves {
public:
    // Notes a controller's starts (once) and a move planned under `ticket`
    // that ends at `end`. True the first time anything is noted, so that the
    // caller hooks the wait into the host's exit once.
    bool track(const std::shared_ptr<DetachedStarts>& starts, std::shared_ptr<StopSignal> signal,
               StopTicket ticket, Clock::time_point end);

    // Blocks until every start noted so far has run and every move's end has
    // passed or been cancelled, in slices through `pause`. When the pause's
    // interruption ends the wait, everything still waiting is given up
    // (nothing more is sent) and the interruption goes on.
    void wait_all(Pause& pause);

    // The host process has stopped waiting and is ending: its channels close next.
    // From now on a start that falls due is left behind, unsent and unreported,
    // with the daemon thread that planned it.
    void close() { closed_.store(true); }
    bool closed() const { return closed_.load(); }

private:
    struct PlannedEnd {
        std::shared_ptr<StopSignal> signal;
        StopTicket ticket;
        Clock::time_point end;
    };
    std::mutex mutex_;
    std::vector<std::weak_ptr<DetachedStarts>> starts_;
    std::vector<PlannedEnd> ends_;
    bool noted_ = false;
    std::atomic<bool> closed_{false};
};

// The process's one list; never destroyed, as it outlives every controller.
PendingMoves& pending_moves();

}  // namespace velmora::core
