// The two guards every outgoing frame passes, and the emergency stop's hold on
// everything that was asked for before it.
//
// Priority: a position command leaves as two frames to one drive; a position
// query slipped between them would reach the drive mid-command. Position
// commands therefore count themselves in flight, and low-priority frames are
// deferred while any is.
//
// Emergency: while an emergency stop is in force only the immediate stop and
// the position query may reach the drives. A frame that passed the check is
// still on its way to the adapter for a moment; the stop waits (bounded) for
// every such passage before its own frames go out, so that the last frame every
// drive receives is its stop frame. A passage the stop could not wait for (a
// host's adapter wrapper still inside its write when the wait ran out, or the
// write the stop was raised from) learns so when it leaves: its drive must get
// the stop frame again. Each raised stop also starts a new stop generation: work
// asked for under an earlier generation (drive starts, steps, streamed points,
// whole calls) is cancelled, and stays cancelled after the release.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/bus/pause.hpp"

namespace velmora::core {

enum class Priority { Normal, Low };

enum class GateVerdict { Pass, Deferred, Refused };

// What a piece of work was planned under: it is cancelled once the generation
// moves on, by a stop or by the host abandoning everything planned.
struct StopTicket {
    std::uint64_t generation = 0;
    std::uint64_t stops = 0;
};

// The cancellation side of the stop, shared with whatever waits on planned
// work and may outlive the controller (the wait for a move's planned end).
class StopSignal {
public:
    StopTicket ticket() const { return StopTicket{generation_.load(), stops_.load()}; }
    bool cancelled(StopTicket ticket) const { return generation_.load() != ticket.generation; }
    // Cancelled by an emergency stop raised since it was planned.
    bool stopped_since(StopTicket ticket) const { return stops_.load() != ticket.stops; }

    // A stop: cancels everything planned so far and wakes its waits. Gives the
    // stop's number (stops are counted from one).
    std::uint64_t stop();
    std::uint64_t stops() const { return stops_.load(); }
    // Cancels everything planned so far without a stop.
    void cancel_all();

    // Sleeps until `deadline` (to the microsecond when `precise`, else as the
    // system timer wakes); false at once when the ticket's work is cancelled first.
    bool wait_until(Clock::time_point deadline, StopTicket ticket, bool precise = true);

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> stops_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

class FrameGate {
public:
    bool emergency_stop_active() const { return emergency_.load(); }
    // Sets the flag without sending anything (a host that assigns the attribute
    // by hand); raising it cancels what was planned before, as a stop does.
    void set_emergency_stop_active(bool active) {
        if (!active)
            emergency_.store(false);
        else if (!emergency_.exchange(true))
            signal_->stop();
    }

    // Raises the stop: sets the flag, cancels the work of every earlier
    // generation and wakes its waits. Then waits (at most `drain_limit`) until
    // every frame that passed the check before, on other threads, has been handed
    // to the adapter; true when they all have. Passages it did not wait for (the
    // calling thread's own, and any still on their way when the wait ran out)
    // leave overdue.
    bool raise_emergency_stop(Seconds drain_limit);

    // Cancels everything planned so far without a stop (nothing is sent); for
    // a host that gives up waiting for its planned moves.
    void cancel_planned_work() { signal_->cancel_all(); }

    // The ticket of work asked for now. Asked for while a stop holds, it is
    // one that stop has already cancelled: the release resumes none of it.
    StopTicket ticket() const;
    // The ticket of the call the calling thread is inside on this gate, if any.
    std::optional<StopTicket> call_ticket() const;
    bool cancelled(StopTicket ticket) const { return signal_->cancelled(ticket); }
    bool stopped_since(StopTicket ticket) const { return signal_->stopped_since(ticket); }
    // Work planned under `ticket` that a stop ended (the one in force, or one
    // raised since); work the host gave up without a stop ends without a word.
    bool announces_cancelled(StopTicket ticket) const {
        return emergency_stop_active() || stopped_since(ticket);
    }
    bool wait_until(Clock::time_point deadline, StopTicket ticket, bool precise = true) {
        return signal_->wait_until(deadline, ticket, precise);
    }
    const std::shared_ptr<StopSignal>& signal() const { return signal_; }

    // The immediate stop and the position query pass whatever stop holds.
    static bool passes_every_stop(std::uint8_t function_code);
    // What a frame written now by the calling thread would meet here.
    GateVerdict verdict(std::uint8_t function_code, Priority priority) const {
        return check(function_code, priority, call_ticket());
    }

    // True while any position command is between its two frames, or while the
    // host has raised the flag by hand.
    bool high_priority_write() const;
    void set_high_priority_hold(bool hold) { hold_.store(hold); }

    // One write's way through the gate: it counts as passing from before the
    // check until it leaves, so a stop raised meanwhile waits for it. Passages
    // live on their thread's stack, innermost last.
    class Passage {
    public:
        Passage(FrameGate& gate, std::uint8_t function_code, Priority priority,
                std::optional<StopTicket> ticket);
        ~Passage();
        Passage(const Passage&) = delete;
        Passage& operator=(const Passage&) = delete;

        GateVerdict verdict() const { return verdict_; }
        // Still clear to be handed to the adapter: it passed, and no stop raised
        // since has given up waiting for it. A writer that may have been held up
        // between the check and the adapter (waiting for an interpreter lock)
        // asks again at the last moment.
        bool cleared() const;
        // The write is over: stop counting it. True when the frame may have
        // reached its drive after that drive's stop frame, which must then be
        // sent again.
        bool leave();

        // The calling thread's innermost passage still on its way, or none.
        static const Passage* innermost();

    private:
        FrameGate& gate_;
        Passage* below_;  // the passage this thread held before this one
        std::uint64_t stops_at_entry_ = 0;
        GateVerdict verdict_ = GateVerdict::Refused;
        bool stop_frame_ = false;  // an immediate stop or a position query: never overdue
        bool holding_ = true;
        bool skipped_ = false;  // a stop raised on this thread went ahead of it
        friend class FrameGate;
    };

    // The ticket of a call: taken when the outermost call on this thread enters,
    // and handed to every call it makes on the same gate (the host's overrides
    // included), so that nothing a caller asked for before a stop reaches the bus
    // after it, however long the call plans before it sends.
    class CallScope {
    public:
        explicit CallScope(FrameGate& gate);
        // On a thread of the controller's own that works for a call (a drive
        // start, a step's row): the host's code it runs goes by that call's ticket.
        CallScope(FrameGate& gate, StopTicket ticket);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

        StopTicket ticket() const { return ticket_; }

    private:
        FrameGate& gate_;
        CallScope* below_;
        StopTicket ticket_;
        friend class FrameGate;
    };

    // The calls the calling thread is inside, taken where it hands work to a
    // thread of the controller's own (a drive start, a step's row): the work
    // runs inside the same calls there, so whatever it writes, through a host's
    // code too, goes by the tickets of the calls that asked for it.
    class CarriedCalls {
    public:
        CarriedCalls();
        // Runs `work` on the calling thread inside the carried calls.
        void run(const std::function<void()>& work) const;

    private:
        struct Call {
            FrameGate* gate;
            StopTicket ticket;
        };
        std::vector<Call> calls_;
    };

    // Marks one position command in flight for its lifetime.
    class InFlight {
    public:
        explicit InFlight(FrameGate& gate);
        ~InFlight();
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        FrameGate& gate_;
    };

private:
    GateVerdict check(std::uint8_t function_code, Priority priority,
                      std::optional<StopTicket> ticket) const;

    std::atomic<bool> emergency_{false};
    std::shared_ptr<StopSignal> signal_ = std::make_shared<StopSignal>();
    std::atomic<int> passing_{0};
    // The number of the latest stop that gave up waiting for passages on their way.
    std::atomic<std::uint64_t> abandoned_{0};
    std::atomic<bool> hold_{false};
    std::atomic<int> position_writes_in_flight_{0};
};

}  // namespace velmora::core
