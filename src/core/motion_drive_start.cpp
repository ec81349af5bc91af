#include "motion_drive_start.hpp"

#include <algorithm>
#include <thread>

#include "arm_constants.hpp"
#include "motion_units.hpp"

namespace velmora::core {
namespace {

constexpr std::uint8_t kAbsolutePosition = 1;
constexpr std::uint8_t kNotSynchronised = 0;
// Wake-ups from a sleep arrive up to this late on a busy machine.
constexpr Seconds kWatchedStretch{0.0015};
// Delays beyond this are waited as this (about 30 years); the clock cannot count much further.
constexpr Seconds kFarFuture{1e9};

}  // namespace

bool refuse_during_stop(DriveLink& link, std::int64_t motor_id) {
    if (!link.gate().emergency_stop_active()) return false;
    link.sink().say(MessageKey::kEmergencyMotorIgnore, {{"idx", motor_id + 1}});
    return true;
}

StartOutcome send_drive_start(DriveLink& link, const DriveStart& start) {
    if (start.motor_id < 0 || start.motor_id >= static_cast<std::int64_t>(kJointCount)) {
        return StartOutcome::NoSuchDrive;
    }
    const auto motor = static_cast<std::size_t>(start.motor_id);
    const PositionCommand command{direction_of(motor), start.speed, start.acceleration,
                                  static_cast<std::uint32_t>(start.pulse_count), kAbsolutePosition,
                                  kNotSynchronised};
    link.position_mode(kMotorAddress[motor], command);
    return StartOutcome::Sent;
}

void wait_until_precisely(Clock::time_point deadline) {
    const auto wake = deadline - std::chrono::duration_cast<Clock::duration>(kWatchedStretch);
    if (Clock::now() < wake) std::this_thread::sleep_until(wake);
    while (Clock::now() < deadline) {
    }
}

Clock::time_point after(Clock::time_point base, Seconds delay) {
    if (!(delay.count() > 0)) return base;  // a negative delay, or one that is not a number
    return base + std::chrono::duration_cast<Clock::duration>(std::min(delay, kFarFuture));
}

}  // namespace velmora::core
