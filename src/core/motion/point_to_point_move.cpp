/*
 * execute_point_to_point drives a PointToPointSteps in a fixed order: it opens a gate call and
 * takes its ticket, checks refusals, plans, asks for the bus and runner only when the plan moves
 * drives, then updates the memory and plays. NativePointToPoint supplies these steps from C++
 * values. It keeps the computed motor target and the planned end between calls.
 */
#include "core/motion/point_to_point_move.hpp"

#include <utility>

#include "core/arm/motion_units.hpp"
#include "core/drive/safety_commands.hpp"

namespace velmora::core {

namespace {

// Builds the call's result. t_total and fault default to 0 and empty for verdicts that carry
// neither.
PointToPointCall ended(PointToPointVerdict verdict, double t_total = 0, std::string fault = {}) {
    return {verdict, t_total, std::move(fault)};
}

}  // namespace

PointToPointCall execute_point_to_point(DriveLink& link, PointToPointSteps& steps) {
    const FrameGate::CallScope call(link.gate());
    // This one ticket goes to both the runner and play, which ties every drive start of this move
    // to this call.
    const StopTicket ticket = call.ticket();
    if (refused_during_stop(link) ||
        refused_point_to_point_targets(link.sink(), steps.joint_targets())) {
        return ended(PointToPointVerdict::Refused);
    }
    const PointToPointRequest r = steps.request();
    const PointToPointPlan plan =
        plan_point_to_point(r.target, r.last, r.caps, r.speed_ratio, r.acc_code, r.time_of);
    // Refused before the memory of the arm takes the target in: nothing will be sent.
    if (auto fault = plan_delay_fault(plan)) {
        return ended(PointToPointVerdict::DelayFault, 0, std::move(*fault));
    }
    // Stays default-constructed when the plan moves no drive, and is passed to play in that state.
    StartRunner run;
    if (plan_moves(plan)) {
        // The move's own checks have all had their say; the bus is needed from here.
        if (!steps.reach_bus()) return ended(PointToPointVerdict::Refused);
        run = steps.runner(ticket);
    }
    // The memory is updated before play, so even a NoMove or Unsolvable outcome leaves it at the
    // new target.
    steps.remember_target();
    switch (steps.play(plan, ticket, run)) {
        case MoveOutcome::NoMove:
            return ended(PointToPointVerdict::NoMove);
        case MoveOutcome::Unsolvable:
            return ended(PointToPointVerdict::Unsolvable);
        case MoveOutcome::Launched:
            break;
    }
    // Only a launched move reports the plan's total time.
    return ended(PointToPointVerdict::Launched, plan.t_total);
}

NativePointToPoint::NativePointToPoint(DriveLink& link, DetachedStarts& threads,
                                       JointValues& last_degrees, std::vector<double> joint_degrees,
                                       double speed_ratio,
                                       std::function<void(std::exception_ptr)> on_error)
    : link_(link),
      threads_(threads),
      last_degrees_(last_degrees),
      joint_degrees_(std::move(joint_degrees)),
      speed_ratio_(speed_ratio),
      on_error_(std::move(on_error)) {}

PointToPointRequest NativePointToPoint::request() {
    JointValues joints{};
    // Reads only the first kJointCount entries, so joint_degrees_ needs at least that many.
    for (std::size_t i = 0; i < kJointCount; ++i) joints[i] = joint_degrees_[i];
    // target_ is kept for remember_target, which copies it into the caller's memory once the plan
    // has passed its checks.
    target_ = joint_to_motor_degrees(joints, kJointRatios);
    PointToPointRequest r;
    r.target = target_;
    r.last = last_degrees_;
    for (std::size_t i = 0; i < kJointCount; ++i) r.caps[i] = kMotorsMaxSpeed[i];
    r.speed_ratio = speed_ratio_;
    return r;
}

StartRunner NativePointToPoint::runner(StopTicket ticket) {
    return start_drives(link_, ticket, kMotorAddress);
}

MoveOutcome NativePointToPoint::play(const PointToPointPlan& plan, StopTicket,
                                     const StartRunner& run) {
    const PlayedMove played = play_point_to_point(link_.sink(), threads_, plan, run, on_error_);
    end_ = played.end;
    return played.outcome;
}

}  // namespace velmora::core
