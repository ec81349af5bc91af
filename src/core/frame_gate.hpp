// The two guards every outgoing frame passes.
//
// Priority: a position command leaves as two frames to one drive; a position
// query slipped between them would reach the drive mid-command. Position
// commands therefore count themselves in flight, and low-priority frames are
// deferred while any is.
//
// Emergency: while an emergency stop is in force only the immediate stop and
// the position query may reach the drives.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora::core {

enum class Priority { Normal, Low };

enum class GateVerdict { Pass, Deferred, Refused };

class FrameGate {
public:
    GateVerdict check(std::uint8_t function_code, Priority priority) const;

    bool emergency_stop_active() const { return emergency_.load(); }
    void set_emergency_stop_active(bool active) {
        if (!active) emergency_.store(false);
        else if (!emergency_.exchange(true)) stops_raised_.fetch_add(1);
    }
    // How often the stop has been raised: work can tell that one came, and perhaps
    // went again, while it ran.
    std::uint64_t stops_raised() const { return stops_raised_.load(); }

    // True while any position command is between its two frames, or while the
    // host has raised the flag by hand.
    bool high_priority_write() const;
    void set_high_priority_hold(bool hold) { hold_.store(hold); }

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
    std::atomic<bool> emergency_{false};
    std::atomic<std::uint64_t> stops_raised_{0};
    std::atomic<bool> hold_{false};
    std::atomic<int> position_writes_in_flight_{0};
};

}  // namespace velmora::core
