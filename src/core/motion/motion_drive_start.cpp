/*
 * Carries one planned drive start from its due moment to the bus. start_drive_at waits on the
 * link's frame gate, checks again that the move is still wanted, then either hands the start to a
 * host's StartSend or submits the drive's absolute position command, turning each refusal into a
 * StartOutcome and its message. delay_fault vets a delay before anything waits on it, and after,
 * time_point_of and seconds_of convert between the host's clock readings and Clock moments, with
 * delays clamped so the arithmetic stays in range.
 */
#include "core/motion/motion_drive_start.hpp"

#include <algorithm>
#include <cmath>

#include "core/arm/arm_constants.hpp"
#include "core/messages/system_texts.hpp"
#include "core/motion/pending_moves.hpp"

namespace velmora::core {
namespace {

// Points in time are reckoned from the clock's epoch as well (perf_counter
// readings), so the clamp that keeps the arithmetic in range lies far beyond
// any delay a start may be given: about 30 years.
constexpr Seconds kFarFuture{1e9};

// Ids are 0-based joint indices: a negative id, or kJointCount and beyond, names no drive.
bool no_such_drive(std::int64_t motor_id) {
    return motor_id < 0 || motor_id >= static_cast<std::int64_t>(kJointCount);
}

void say_ignored(DriveLink& link, std::int64_t motor_id) {
    // Texts number joints from 1, so id 0 is said as idx 1.
    link.sink().say(MessageKey::kEmergencyMotorIgnore, {{"idx", motor_id + 1}});
}

}  // namespace

std::optional<std::string> delay_fault(Seconds delay) {
    const std::string shown = "a start delay of " + real_text(delay.count()) + " s";
    // The finiteness test must come first: a NaN compares false against the longest delay and
    // would otherwise pass.
    if (!std::isfinite(delay.count())) return shown + " is not a finite number of seconds";
    if (delay > kLongestStartDelay) {
        return shown + " is longer than the longest, " + real_text(kLongestStartDelay.count()) +
               " s";
    }
    return std::nullopt;
}

PositionCommand start_command(std::size_t motor, const DriveStart& start) {
    return PositionCommand{direction_of(motor), start.speed,
                           start.acceleration,  static_cast<std::uint32_t>(start.pulse_count),
                           kPositionAbsolute,   kSyncImmediate};
}

StartOutcome start_drive_at(DriveLink& link, const DriveStart& start, Clock::time_point due,
                            StopTicket ticket, const JointAddresses& addresses,
                            const StartSend& send) {
    FrameGate& gate = link.gate();
    // A stop already raised, or one raised during the wait, cancels the start before anything is
    // sent; a false result of wait_until counts as cancelled too.
    if (gate.emergency_stop_active() || gate.cancelled(ticket) || !gate.wait_until(due, ticket)) {
        if (gate.announces_cancelled(ticket)) say_ignored(link, start.motor_id);
        return StartOutcome::Cancelled;
    }
    // A closing host drops the start without a word.
    if (pending_moves().closed()) return StartOutcome::Cancelled;
    // The id is checked only after the wait, so a start naming no drive still waits out its delay.
    if (no_such_drive(start.motor_id)) return StartOutcome::NoSuchDrive;
    const auto motor = static_cast<std::size_t>(start.motor_id);
    if (send) {
        // The host's sender replaces the command entirely, and its call always counts as Sent.
        send(start, addresses[motor]);
        return StartOutcome::Sent;
    }
    const SendOutcome sent =
        link.submit_position(addresses[motor], start_command(motor, start), ticket);
    if (sent == SendOutcome::Sent) return StartOutcome::Sent;
    // A send the stop refused is said as the emergency's ignored start, not as a command the
    // adapter did not take.
    if (start_stopped(gate, sent, ticket)) {
        say_ignored(link, start.motor_id);
        return StartOutcome::Cancelled;
    }
    announce_start_not_accepted(link.sink(), start.motor_id);
    return StartOutcome::NotAccepted;
}

bool start_stopped(const FrameGate& gate, SendOutcome sent, StopTicket ticket) {
    return sent == SendOutcome::Refused ||
           (sent == SendOutcome::NotAccepted && gate.cancelled(ticket));
}

void announce_start_not_accepted(MessageSink& sink, std::int64_t motor_id) {
    // The host process is ending and closes its channels under what is still on its way.
    if (pending_moves().closed()) return;
    say(sink, Text::kStartNotAccepted, {{"idx", motor_id + 1}});
}

Clock::time_point after(Clock::time_point base, Seconds delay) {
    if (!(delay.count() > 0)) return base;  // a negative delay, or one that is not a number
    // The clamp comes before duration_cast so a huge delay cannot overflow Clock::duration: 1e12 s
    // becomes 1e9 s.
    return base + std::chrono::duration_cast<Clock::duration>(std::min(delay, kFarFuture));
}

Clock::time_point time_point_of(double seconds) {
    // A negative or NaN reading gives the clock's epoch itself.
    return after(Clock::time_point(), Seconds{seconds});
}

double seconds_of(Clock::time_point t) {
    return std::chrono::duration_cast<Seconds>(t.time_since_epoch()).count();
}

}  // namespace velmora::core
