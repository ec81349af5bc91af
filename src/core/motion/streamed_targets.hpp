// The streamed moves: joint targets handed in one at a time and sent at once,
// with no planning beyond a speed per joint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/motion/motion_point_to_point.hpp"

namespace velmora::core {

struct JointLimit {
    double minimum;
    double maximum;
};

// The absolute pulse target of joint `joint` (0-based) at `angle` joint
// degrees. Throws std::invalid_argument, with the text the host shows, when the
// angle lies outside the joint's inclusive range (a value that is not a number
// lies outside every range) or the target is no whole number of pulses (a
// ratio that is not a number).
std::int64_t streamed_pulse_target(std::size_t joint, double angle, const JointLimit& limit,
                                   double ratio);

// Speed of a streamed joint target: its share of the largest change times its
// cap, at least the streaming floor. Throws std::domain_error when that share
// is not a finite number (a cap that is not one).
double share_speed(double pulse_change, double max_pulse_change, double cap);

// Speed of a trajectory point's joint from its velocity in rad/s, whatever its
// sign, within the trajectory speed band. Throws std::domain_error for a
// velocity that is not a finite number.
std::int64_t velocity_speed(double joint_velocity, double ratio);

// The host's side of a streamed move: the joints' limits, its memory of the
// targets streamed so far, and the way a command reaches a drive. Values are
// asked for joint by joint as the checks reach them, so a faulty joint stops
// the call before anything of the joints after it is looked at.
class StreamedJoints {
public:
    virtual ~StreamedJoints() = default;
    virtual JointLimit limit(std::size_t joint) = 0;
    // True when `pulse` is the target last streamed to the joint.
    virtual bool already_streamed(std::size_t joint, std::int64_t pulse) = 0;
    // Once every target of the call has passed its checks, before the first is sent.
    virtual void before_sending() {}
    // The joint's position command (no ramp, absolute, not synchronised): Sent
    // when its drive has it, Refused when a stop kept it back, NotAccepted when
    // the adapter did not take it.
    virtual SendOutcome send(std::size_t joint, double speed, std::int64_t pulse) = 0;
    // Only a target that its drive has is remembered as streamed.
    virtual void remember(std::size_t joint, std::int64_t pulse) = 0;
};

// One streamed set of joint targets, with the caller's notion of where the
// joints are and of their speed caps.
class StreamedGoal : public StreamedJoints {
public:
    virtual double target(std::size_t joint) = 0;          // joint degrees
    virtual double current_pulses(std::size_t joint) = 0;  // pulses
    virtual double cap(std::size_t joint) = 0;             // rpm
};

enum class StreamOutcome { Sent, NothingToMove };

// Checks all six targets, then gives every joint whose target is new a speed
// from its share of the largest change and sends it; a command the adapter did
// not take is said through `sink`, naming its joint. NothingToMove (nothing
// sent or remembered) when every target is where the caller says its joint is.
// Throws std::invalid_argument for a target out of range or a current position
// that is not a finite number, std::domain_error for a cap that gives no speed;
// nothing is sent then.
StreamOutcome stream_goal(StreamedGoal& goal, const JointValues& ratios, MessageSink& sink);

// When a trajectory point is due, in seconds after the trajectory's start, from
// its time_from_start. Throws std::invalid_argument, naming the field and its
// value, when `sec` or `nanosec` is not a finite number: such a point would wait
// forever or go out at once.
double point_due_seconds(double sec, double nanosec);

// One point of a trajectory: the joints' velocities in rad/s.
class StreamedPoint : public StreamedJoints {
public:
    virtual double velocity(std::size_t joint) = 0;
};

// Checks the point's six targets and speeds, then sends every joint whose
// target is new at its velocity's speed, saying through `sink` which commands
// the adapter did not take. Gives the joints whose drive holds
// the point's target (sent now, or streamed before). Throws as stream_goal
// does (std::domain_error for a velocity that is not a finite number), with
// nothing sent.
std::array<bool, kJointCount> stream_point(StreamedPoint& point, const JointValues& joint_degrees,
                                           const JointValues& ratios, MessageSink& sink);

}  // namespace velmora::core
