// One drive started on an absolute position target: the operation every
// planned joint move ends in.
#pragma once

#include <cstdint>

#include "drive_commands.hpp"
#include "drive_link.hpp"
#include "pause.hpp"

namespace velmora::core {

struct DriveStart {
    std::int64_t motor_id = 0;   // 0-based joint index; anything else is refused when sent
    std::uint16_t speed = 0;     // rpm
    std::uint8_t acceleration = 0;
    std::int64_t pulse_count = 0;  // absolute target; two's complement on the wire
    Seconds delay{0};
};

enum class StartOutcome { Sent, NoSuchDrive };

// During an emergency stop a start is refused with a message naming the joint.
bool refuse_during_stop(DriveLink& link, std::int64_t motor_id);

// Sends the drive's position command now (absolute target, not synchronised).
StartOutcome send_drive_start(DriveLink& link, const DriveStart& start);

// Blocks until `deadline`: sleeps most of the way, then watches the clock for
// the last stretch, which the system timer would overshoot.
void wait_until_precisely(Clock::time_point deadline);

// `delay` after `base`; no later than `base` for a delay that is negative or not
// a number.
Clock::time_point after(Clock::time_point base, Seconds delay);

}  // namespace velmora::core
