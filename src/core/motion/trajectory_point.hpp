// One point of a streamed trajectory as one call: it waits until the point is
// due (its time from the trajectory's start), then streams its joint targets
// at its velocities, and the memory of the arm takes in what its drives hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bus/drive_link.hpp"
#include "core/bus/frame_gate.hpp"
#include "core/motion/streamed_targets.hpp"

namespace velmora::core {

// The point as its caller holds it. Values are asked for in the order the call
// needs them, so a faulty one stops it where it is met.
class TrajectoryPoint : public StreamedPoint {
public:
    // The trajectory's time base, seconds on the monotonic clock, once set.
    virtual std::optional<double> start_time() = 0;
    virtual void set_start_time(double seconds) = 0;
    // The point's time from the trajectory's start: whole seconds and nanoseconds.
    virtual double seconds() = 0;
    virtual double nanoseconds() = 0;
    // Blocks until `deadline`: true then; false as soon as a stop cancels the
    // work planned under `ticket`.
    virtual bool wait_until(Clock::time_point deadline, StopTicket ticket) = 0;
    // The six joint positions, radians as the solver gives them.
    virtual JointValues positions() = 0;
    virtual JointValues ratios() = 0;
    // Joints whose drive holds the point's target take `motor_degrees` in.
    virtual void remember_degrees(const std::array<bool, kJointCount>& held,
                                  const JointValues& motor_degrees) = 0;
};

// Plays the point under a call of its own on `link`'s gate: the first point of
// a trajectory sets its time base. Gives how long the point was ahead of time
// (and waited for), or nothing when it was already due; a wait that a stop cut
// short gives the seconds it lasted. A point that a stop cancelled is refused
// frame by frame as the stop's gate says. A point due later than the longest
// start delay throws std::invalid_argument before anything is set or sent.
std::optional<double> play_trajectory_point(DriveLink& link, TrajectoryPoint& point);

// A trajectory streamed from C++: where its drives are, its time base, and its
// memory of the targets streamed and of where the arm was sent.
struct NativeTrajectory {
    explicit NativeTrajectory(DriveLink& drive_link) : link(drive_link) {}
    DriveLink& link;
    JointAddresses addresses = kMotorAddress;
    JointRatios ratios = kJointRatios;
    std::optional<double> start;
    std::array<std::int64_t, kJointCount> streamed_pulses{};
    JointValues last_degrees{};  // motor degrees
};

// One point of such a trajectory: its time from the start, its positions
// (solver radians) and velocities (rad/s).
class NativeTrajectoryPoint final : public TrajectoryPoint {
public:
    NativeTrajectoryPoint(NativeTrajectory& trajectory, double sec, double nanosec,
                          const JointValues& positions, const JointValues& velocities)
        : t_(trajectory),
          sec_(sec),
          nanosec_(nanosec),
          positions_(positions),
          velocities_(velocities) {}

    JointLimit limit(std::size_t joint) override;
    bool already_streamed(std::size_t joint, std::int64_t pulse) override {
        return t_.streamed_pulses[joint] == pulse;
    }
    SendOutcome send(std::size_t joint, double speed, std::int64_t pulse) override;
    void remember(std::size_t joint, std::int64_t pulse) override {
        t_.streamed_pulses[joint] = pulse;
    }
    double velocity(std::size_t joint) override { return velocities_[joint]; }
    std::optional<double> start_time() override { return t_.start; }
    void set_start_time(double seconds) override { t_.start = seconds; }
    double seconds() override { return sec_; }
    double nanoseconds() override { return nanosec_; }
    bool wait_until(Clock::time_point deadline, StopTicket ticket) override;
    JointValues positions() override { return positions_; }
    JointValues ratios() override { return t_.ratios; }
    void remember_degrees(const std::array<bool, kJointCount>& held,
                          const JointValues& motor_degrees) override;

private:
    NativeTrajectory& t_;
    double sec_;
    double nanosec_;
    JointValues positions_;
    JointValues velocities_;
};

}  // namespace velmora::core
