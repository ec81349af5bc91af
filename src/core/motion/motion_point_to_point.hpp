// The synchronised point-to-point move: one common duration, set by the drive
// that needs longest at its cap; every other drive gets a whole-rpm speed and a
// start delay so that all arrive together.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/messages/messages.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/motion/motion_threads.hpp"

namespace velmora::core {

enum class TargetFault { None, Negative, OutOfRange, Missing };

struct TargetCheck {
    TargetFault fault = TargetFault::None;
    std::size_t joint = 0;  // 0-based, for OutOfRange and Missing
};

// The sign of every entry first, then the inclusive range of joints 1 to 6 (a
// value that is not a number lies in no range).
TargetCheck check_point_to_point_targets(std::span<const double> joint_degrees);

// degree1_range ... degree6_range.
MessageKey range_message(std::size_t joint);

// Refuses joint targets that fail the check, saying why (degree_negative, or
// the joint's range message): true when refused. Throws std::out_of_range for
// fewer than six targets.
bool refused_point_to_point_targets(MessageSink& sink, std::span<const double> joint_degrees);

// Why a truncated pulse target of joint `joint` (0-based) is no whole number
// that a command can carry (not a number, or beyond 64 bits); nothing when it is.
std::optional<std::string> pulse_count_error(double pulses, std::size_t joint);

inline constexpr double kMinSpeedRatio = 0.1;
inline constexpr double kMaxSpeedRatio = 1;

struct PointToPointPlan {
    double t_total = 0;                     // 0 when no drive moves
    std::vector<DriveStart> starts;         // moving drives in joint order
    std::optional<std::size_t> unsolvable;  // joint whose speed equation has no root
};

// A host's own move-time model in place of the drive's: seconds for `degree`
// motor degrees at a speed cap of `v_rpm`, at the move's acceleration code.
using MoveTimeOf = std::function<double(double degree, double v_rpm)>;

// `target` and `last` in motor degrees, `caps` in rpm. Throws std::domain_error
// when a cap or the acceleration code leaves the move-time model's domain, or
// when a speed or pulse target comes out as no whole number a command can carry.
// Times come from `time_of` when one is given (for every drive, standing or
// not), else from the drive's move-time model.
PointToPointPlan plan_point_to_point(const JointValues& target, const JointValues& last,
                                     const JointValues& caps, double speed_ratio,
                                     std::uint8_t acc_code, const MoveTimeOf& time_of = {});

// True when playing the plan starts drives: something moves, and every drive
// can meet the common time.
bool plan_moves(const PointToPointPlan& plan);

// Why the plan cannot be waited out (a start delay or the move's time that is
// not finite or beyond the longest delay), or nothing when it can.
std::optional<std::string> plan_delay_fault(const PointToPointPlan& plan);

// What one drive start of a played plan does once its thread runs: wait until
// `due` and start the drive (start_drive_at), or whatever the host has put in
// its place.
using StartRunner = std::function<void(const DriveStart& start, Clock::time_point due)>;

// Our own start: start_drive_at towards the drive's address; a stop raised
// since `ticket` cancels it. With `send`, the due start goes there instead.
StartRunner start_drives(DriveLink& link, StopTicket ticket, const JointAddresses& addresses,
                         StartSend send = {});

// Plays `plan` from now on: each drive start runs on its own thread, its due
// moment its delay after one common moment. An exception of a start (from the
// bus) goes to `on_error` on that thread. Gives the move's planned end.
Clock::time_point launch_point_to_point(DetachedStarts& threads, const PointToPointPlan& plan,
                                        const StartRunner& run,
                                        const std::function<void(std::exception_ptr)>& on_error);

enum class MoveOutcome { NoMove, Unsolvable, Launched };

struct PlayedMove {
    MoveOutcome outcome = MoveOutcome::NoMove;
    Clock::time_point end{};  // the planned end of a launched move
};

// A planned move as the caller sees it: one that moves nothing says
// motors_no_move, one that a drive cannot meet says motor_no_solution naming
// the joint (nothing is started for either), any other is launched.
PlayedMove play_point_to_point(MessageSink& sink, DetachedStarts& threads,
                               const PointToPointPlan& plan, const StartRunner& run,
                               const std::function<void(std::exception_ptr)>& on_error);

}  // namespace velmora::core
