// The point-to-point move as one call: refused during a stop, for targets out of
// range, and without a bus once it has drives to start; planned from the memory
// of the arm, which takes the target in only once the plan is known to be
// playable; then played. Whoever holds the arm's memory and settings hands them
// over through its steps.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/bus/drive_link.hpp"
#include "core/motion/motion_point_to_point.hpp"
#include "core/motion/motion_threads.hpp"

namespace velmora::core {

// What a move is planned from, read once its targets have passed.
struct PointToPointRequest {
    JointValues target{};  // motor degrees
    JointValues last{};    // motor degrees: where the move starts from
    JointValues caps{};    // rpm
    double speed_ratio = 1;
    std::uint8_t acc_code = kAccFake;
    MoveTimeOf time_of;  // the host's move-time model, where it has one
};

// The move's steps, asked for in this order; each may throw, which ends the
// move there.
class PointToPointSteps {
public:
    virtual ~PointToPointSteps() = default;
    // The way onto the bus, asked once the move's own checks have passed and it has
    // drives to start; false, once it has said why, when there is none.
    virtual bool reach_bus() = 0;
    // The joint degrees asked for, every entry given (the sign test sees them all).
    virtual std::vector<double> joint_targets() = 0;
    virtual PointToPointRequest request() = 0;
    // What each drive start will do. Asked only for a move that starts drives,
    // before the memory takes the target in: the drives' addresses may turn out
    // unreadable.
    virtual StartRunner runner(StopTicket ticket) = 0;
    // The memory of the arm takes the request's target in.
    virtual void remember_target() = 0;
    // Plays the plan under `ticket` (play_point_to_point on threads of the holder's).
    virtual MoveOutcome play(const PointToPointPlan& plan, StopTicket ticket,
                             const StartRunner& run) = 0;
};

enum class PointToPointVerdict { Refused, DelayFault, NoMove, Unsolvable, Launched };

struct PointToPointCall {
    PointToPointVerdict verdict = PointToPointVerdict::Refused;
    double t_total = 0;  // seconds, of a launched move
    std::string fault;   // why the plan cannot be waited out (DelayFault)
};

// The move under a call of its own on `link`'s gate: a stop raised from its
// start on cancels what it starts. A plan that cannot be waited out leaves the
// memory as it was.
PointToPointCall execute_point_to_point(DriveLink& link, PointToPointSteps& steps);

// A move made from C++: the memory of the arm (motor degrees) is the caller's,
// the settings the arm's own; the drive starts run on `threads`, an exception
// of one going to `on_error` on its thread.
class NativePointToPoint final : public PointToPointSteps {
public:
    NativePointToPoint(DriveLink& link, DetachedStarts& threads, JointValues& last_degrees,
                       std::vector<double> joint_degrees, double speed_ratio,
                       std::function<void(std::exception_ptr)> on_error);

    bool reach_bus() override { return true; }
    std::vector<double> joint_targets() override { return joint_degrees_; }
    PointToPointRequest request() override;
    StartRunner runner(StopTicket ticket) override;
    void remember_target() override { last_degrees_ = target_; }
    MoveOutcome play(const PointToPointPlan& plan, StopTicket ticket,
                     const StartRunner& run) override;

    // The planned end of the launched move.
    Clock::time_point end() const { return end_; }

private:
    DriveLink& link_;
    DetachedStarts& threads_;
    JointValues& last_degrees_;
    std::vector<double> joint_degrees_;
    double speed_ratio_;
    std::function<void(std::exception_ptr)> on_error_;
    JointValues target_{};
    Clock::time_point end_{};
};

}  // namespace velmora::core
