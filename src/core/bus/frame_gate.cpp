#include "core/bus/frame_gate.hpp"

#include <thread>

#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {
namespace {

// Passages the calling thread itself holds: a stop raised from inside a write
// (a host's wrapper may do that) must not wait for its own frame.
thread_local int passages_of_this_thread = 0;

constexpr auto kDrainPoll = std::chrono::microseconds(20);

}  // namespace

GateVerdict FrameGate::check(std::uint8_t function_code, Priority priority,
                             std::optional<StopTicket> ticket) const {
    // Deferral comes first: a deferred query stays silent even during a stop.
    if (priority == Priority::Low && high_priority_write()) return GateVerdict::Deferred;
    const bool stop_frame =
        function_code == fc::kImmediateStop || function_code == fc::kPositionQuery;
    if (!stop_frame && (emergency_stop_active() || (ticket && signal_->cancelled(*ticket)))) {
        return GateVerdict::Refused;
    }
    return GateVerdict::Pass;
}

bool FrameGate::raise_emergency_stop(Seconds drain_limit) {
    emergency_.store(true);
    signal_->stop();
    // A writer counts itself passing before it looks at the flag (both in
    // sequentially consistent order), so one that saw no stop is counted here.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(drain_limit);
    while (passing_.load() > passages_of_this_thread) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kDrainPoll);
    }
    return true;
}

void StopSignal::stop() {
    {
        const std::lock_guard lock(mutex_);
        stops_.fetch_add(1);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
}

void StopSignal::cancel_all() {
    {
        const std::lock_guard lock(mutex_);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
}

bool StopSignal::wait_until(Clock::time_point deadline, StopTicket ticket, bool precise) {
    const auto wake = precise ? deadline - timer_margin() : deadline;
    if (Clock::now() < wake) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, wake, [&] { return cancelled(ticket); })) return false;
        lock.unlock();
        if (precise) note_wake_up(wake);
    }
    while (Clock::now() < deadline) {
        if (cancelled(ticket)) return false;
    }
    return !cancelled(ticket);
}

bool FrameGate::high_priority_write() const {
    return hold_.load() || position_writes_in_flight_.load() > 0;
}

FrameGate::Passage::Passage(FrameGate& gate, std::uint8_t function_code, Priority priority,
                            std::optional<StopTicket> ticket)
    : gate_(gate) {
    gate_.passing_.fetch_add(1);
    ++passages_of_this_thread;
    verdict_ = gate_.check(function_code, priority, ticket);
    if (verdict_ != GateVerdict::Pass) leave();
}

FrameGate::Passage::~Passage() { leave(); }

void FrameGate::Passage::leave() {
    if (!holding_) return;
    holding_ = false;
    --passages_of_this_thread;
    gate_.passing_.fetch_sub(1);
}

FrameGate::InFlight::InFlight(FrameGate& gate) : gate_(gate) {
    gate_.position_writes_in_flight_.fetch_add(1);
}

FrameGate::InFlight::~InFlight() { gate_.position_writes_in_flight_.fetch_sub(1); }

}  // namespace velmora::core
