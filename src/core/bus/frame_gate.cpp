#include "core/bus/frame_gate.hpp"

#include <algorithm>
#include <thread>

#include "core/protocol/drive_protocol.hpp"

namespace velmora::core {
namespace {

// The passages and call scopes the calling thread holds, innermost first. A stop
// raised from inside a write (a host's wrapper may do that) must not wait for
// that write's own frame, and only passages of the gate being stopped count.
thread_local FrameGate::Passage* innermost_passage = nullptr;
thread_local FrameGate::CallScope* innermost_call = nullptr;

constexpr auto kDrainPoll = std::chrono::microseconds(20);

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t at_least) {
    std::uint64_t seen = value.load();
    while (seen < at_least && !value.compare_exchange_weak(seen, at_least)) {
    }
}

}  // namespace

GateVerdict FrameGate::check(std::uint8_t function_code, Priority priority,
                             std::optional<StopTicket> ticket) const {
    // Deferral comes first: a deferred query stays silent even during a stop.
    if (priority == Priority::Low && high_priority_write()) return GateVerdict::Deferred;
    if (!passes_every_stop(function_code) &&
        (emergency_stop_active() || (ticket && signal_->cancelled(*ticket)))) {
        return GateVerdict::Refused;
    }
    return GateVerdict::Pass;
}

bool FrameGate::passes_every_stop(std::uint8_t function_code) {
    return function_code == fc::kImmediateStop || function_code == fc::kPositionQuery;
}

StopTicket FrameGate::ticket() const {
    const StopTicket now = signal_->ticket();
    // Read after the ticket: a stop raised in between has moved the generation on anyway.
    if (!emergency_stop_active()) return now;
    // One generation and one stop back (wrapping is harmless: tickets are only compared for
    // equality).
    return StopTicket{now.generation - 1, now.stops - 1};
}

std::optional<StopTicket> FrameGate::call_ticket() const {
    for (const CallScope* s = innermost_call; s != nullptr; s = s->below_) {
        if (&s->gate_ == this) return s->ticket_;
    }
    return std::nullopt;
}

bool FrameGate::raise_emergency_stop(Seconds drain_limit) {
    emergency_.store(true);
    const std::uint64_t stop = signal_->stop();
    // This thread's own passages of this gate are inside the write the stop was
    // raised from: their frames reach the adapter only after the stop's own.
    int own = 0;
    for (Passage* p = innermost_passage; p != nullptr; p = p->below_) {
        if (&p->gate_ != this || !p->holding_) continue;
        ++own;
        p->skipped_ = true;
    }
    // A writer counts itself passing before it looks at the stops (both in
    // sequentially consistent order), so one that saw no stop is counted here.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(drain_limit);
    while (passing_.load() > own) {
        if (Clock::now() >= deadline) {
            // Marked before the stop's frames go out: a passage that leaves after
            // this sees it, and one that left before handed its frame on first.
            raise_to(abandoned_, stop);
            return false;
        }
        std::this_thread::sleep_for(kDrainPoll);
    }
    return true;
}

std::uint64_t StopSignal::stop() {
    std::uint64_t number = 0;
    {
        const std::lock_guard lock(mutex_);
        number = stops_.fetch_add(1) + 1;
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    return number;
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
    : gate_(gate), below_(innermost_passage) {
    innermost_passage = this;
    gate_.passing_.fetch_add(1);
    stops_at_entry_ = gate_.signal_->stops();
    stop_frame_ = passes_every_stop(function_code);
    verdict_ = gate_.check(function_code, priority, ticket);
    if (verdict_ != GateVerdict::Pass) leave();
}

FrameGate::Passage::~Passage() { leave(); }

bool FrameGate::Passage::cleared() const {
    if (verdict_ != GateVerdict::Pass) return false;
    return stop_frame_ || gate_.abandoned_.load() <= stops_at_entry_;
}

bool FrameGate::Passage::leave() {
    if (!holding_) return false;
    holding_ = false;
    // Passages are scoped, so the one leaving is the innermost.
    innermost_passage = below_;
    gate_.passing_.fetch_sub(1);
    if (stop_frame_ || verdict_ != GateVerdict::Pass) return false;
    return skipped_ || gate_.abandoned_.load() > stops_at_entry_;
}

const FrameGate::Passage* FrameGate::Passage::innermost() {
    for (const Passage* p = innermost_passage; p != nullptr; p = p->below_) {
        if (p->holding_) return p;
    }
    return nullptr;
}

FrameGate::CallScope::CallScope(FrameGate& gate) : CallScope(gate, gate.ticket()) {}

FrameGate::CallScope::CallScope(FrameGate& gate, StopTicket ticket)
    : gate_(gate), below_(innermost_call), ticket_(ticket) {
    const CallScope* outer = nullptr;
    for (const CallScope* s = innermost_call; s != nullptr; s = s->below_) {
        if (&s->gate_ == &gate_) outer = s;
    }
    if (outer != nullptr) ticket_ = outer->ticket_;
    innermost_call = this;
}

FrameGate::CallScope::~CallScope() { innermost_call = below_; }

FrameGate::CarriedCalls::CarriedCalls() {
    // The calls on one gate share their outermost's ticket: one per gate is enough.
    for (const CallScope* s = innermost_call; s != nullptr; s = s->below_) {
        const auto same_gate = [&](const Call& call) {
            return call.gate == &s->gate_;
        };
        const auto known = std::find_if(calls_.begin(), calls_.end(), same_gate);
        if (known == calls_.end()) {
            calls_.push_back({&s->gate_, s->ticket_});
        } else {
            known->ticket = s->ticket_;
        }
    }
}

void FrameGate::CarriedCalls::run(const std::function<void()>& work) const {
    // Each call a scope on this thread's stack, nested as they must be.
    const auto inside = [&](const auto& self, std::size_t k) -> void {
        if (k == calls_.size()) return work();
        const CallScope call(*calls_[k].gate, calls_[k].ticket);
        self(self, k + 1);
    };
    inside(inside, 0);
}

FrameGate::InFlight::InFlight(FrameGate& gate) : gate_(gate) {
    gate_.position_writes_in_flight_.fetch_add(1);
}

FrameGate::InFlight::~InFlight() { gate_.position_writes_in_flight_.fetch_sub(1); }

}  // namespace velmora::core
