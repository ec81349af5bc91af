// One drive started on an absolute position target: the operation every
// planned joint move ends in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"
#include "core/bus/pause.hpp"
#include "core/protocol/drive_commands.hpp"

namespace velmora::core {

struct DriveStart {
    std::int64_t motor_id = 0;  // 0-based joint index; anything else is refused when sent
    std::uint16_t speed = 0;    // rpm
    std::uint8_t acceleration = 0;
    std::int64_t pulse_count = 0;  // absolute target; two's complement on the wire
    Seconds delay{0};
};

// The longest wait a planned start (or a move's planned end) may be given: an
// hour is far beyond any move of this arm, and shorter than a sleeping thread
// left behind by a speed cap of next to nothing.
inline constexpr Seconds kLongestStartDelay{3600};

// Why `delay` cannot be waited (not a number, infinite, or beyond the longest
// delay), or nothing when it can.
std::optional<std::string> delay_fault(Seconds delay);

enum class StartOutcome { Sent, NotAccepted, Cancelled, NoSuchDrive };

// How a due start reaches its drive when the host has replaced the command
// that carries it: called instead of the link's own position command, with the
// address of the start's drive.
using StartSend = std::function<void(const DriveStart& start, std::uint32_t address)>;

// Waits until `due` and sends the drive's position command (absolute target,
// not synchronised) to its address in `addresses`, or hands the start to
// `send` when one is given. A start that an emergency stop cancels, before or
// during its wait, says so once (naming its joint) and sends nothing, also
// after the stop has been released.
StartOutcome start_drive_at(DriveLink& link, const DriveStart& start, Clock::time_point due,
                            StopTicket ticket, const JointAddresses& addresses,
                            const StartSend& send = {});

// The start's command was the stop's to refuse: refused at the gate, or not
// taken once a stop had cancelled it (a host's writer hands it on to a gate that
// refuses it, and says only that it was not sent).
bool start_stopped(const FrameGate& gate, SendOutcome sent, StopTicket ticket);

// A start whose command the adapter did not take says which joint it was: the
// start's caller hears nothing else of it.
void announce_start_not_accepted(MessageSink& sink, std::int64_t motor_id);

// The position command of a drive start, as sent to the drive.
PositionCommand start_command(std::size_t motor, const DriveStart& start);

// `delay` after `base`; no later than `base` for a delay that is negative or not
// a number.
Clock::time_point after(Clock::time_point base, Seconds delay);

// A host's reading of the monotonic clock (seconds since its epoch, as
// time.perf_counter() gives them) as a moment, and back.
Clock::time_point time_point_of(double seconds);
double seconds_of(Clock::time_point t);

}  // namespace velmora::core
