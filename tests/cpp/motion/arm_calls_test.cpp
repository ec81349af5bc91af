// The point-to-point move and free mode as whole calls, made through the core
// alone on the simulated arm: what reaches the drives, where they end up, and
// what the memory of the arm holds afterwards.
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "../simulated_arm.hpp"
#include "can/clock.hpp"
#include "can/status.hpp"
#include "core/arm/motion_units.hpp"
#include "core/drive/free_mode.hpp"
#include "core/motion/point_to_point_move.hpp"

namespace {

using namespace velmora;
using core::PointToPointVerdict;
using test::check_that;
using namespace std::chrono_literals;

// Where a drive told target `motor_degrees` stands: its truncated pulse
// target, counted below zero by a drive whose direction byte is 1.
double standing_at(std::size_t joint, double motor_degrees) {
    const double sign = core::direction_of(joint) == 1 ? -1.0 : 1.0;
    return sign * std::trunc(core::pulse_target(motor_degrees)) * 360.0 / 3200.0;
}

std::optional<can::TimeUs> first_frame_to(const can::SimulatedArm& arm, std::uint32_t id) {
    for (const can::TimedFrame& f : arm.log()) {
        if (f.frame.id == id) return f.time;
    }
    return std::nullopt;
}

// Until the planned end of a move and every drive has stopped (bounded, for a loaded machine).
void settle_after(const can::SimulatedArm& arm, core::Clock::time_point end) {
    std::this_thread::sleep_until(end);
    const auto limit = core::Clock::now() + 5s;
    const auto moving = [&] {
        for (std::uint32_t address : core::kMotorAddress) {
            if (arm.drive(address).moving) return true;
        }
        return false;
    };
    while (moving() && core::Clock::now() < limit) std::this_thread::sleep_for(10ms);
}

struct Move {
    explicit Move(test::SimulatedArmLink& b) : bench(b) {}
    test::SimulatedArmLink& bench;
    core::DetachedStarts threads;
    std::atomic<int> errors{0};

    core::PointToPointCall operator()(core::JointValues& memory, std::vector<double> joints,
                                      double speed_ratio = 1) {
        core::NativePointToPoint steps(bench.link, threads, memory, std::move(joints), speed_ratio,
                                       [this](std::exception_ptr) { ++errors; });
        const auto call = core::execute_point_to_point(bench.link, steps);
        threads.wait_all();
        if (call.verdict == PointToPointVerdict::Launched) settle_after(*bench.arm, steps.end());
        return call;
    }
};

void point_to_point_call() {
    test::SimulatedArmLink bench;
    can::SimulatedArm& arm = *bench.arm;
    Move move(bench);
    core::JointValues memory{};

    // Joint 1 sets the move's time; joint 2, trapezoidal at 33 rpm, starts 20 ms later.
    const can::TimeUs before = can::monotonic_us();
    const auto call = move(memory, {10, 10, 0, 0, 0, 0});
    check_that(call.verdict == PointToPointVerdict::Launched, "the move is launched");
    CHECK_NEAR(call.t_total, 1.4317821063276355, 1e-12);
    check_that(memory == core::JointValues{250, 200, 0, 0, 0, 0},
               "the memory of the arm takes the target in");
    check_that(move.errors == 0, "no start failed");
    std::set<std::uint32_t> ids;
    for (const can::TimedFrame& f : arm.log()) ids.insert(f.frame.id);
    check_that(ids == std::set<std::uint32_t>{0x100, 0x101, 0x200, 0x201},
               "only the two moving drives hear a command, in two packets each");
    const auto second = first_frame_to(arm, 0x200);
    check_that(second && *second >= before + 20'000, "joint 2 waits out its start delay");
    for (std::size_t j = 0; j < core::kJointCount; ++j) {
        const auto drive = arm.drive(core::kMotorAddress[j]);
        check_that(std::abs(drive.position - standing_at(j, memory[j])) < 0.01 && !drive.moving,
                   "each drive stands at its target");
    }

    // The same target again moves nothing and says so.
    arm.clear_log();
    check_that(move(memory, {10, 10, 0, 0, 0, 0}).verdict == PointToPointVerdict::NoMove,
               "a repeated target is no move");
    check_that(bench.sink.said(core::MessageKey::kMotorsNoMove) == 1, "motors_no_move is said");

    // Refusals send nothing and leave the memory alone.
    struct Refusal {
        std::vector<double> joints;
        core::MessageKey said;
    };
    const Refusal refusals[] = {{{340.001, 0, 0, 0, 0, 0}, core::MessageKey::kDegree1Range},
                                {{0, 0, -0.5, 400, 0, 0}, core::MessageKey::kDegreeNegative},
                                {{0, 0, 0, 0, 0, 0}, core::MessageKey::kEmergencyBlock}};
    for (const Refusal& r : refusals) {
        const bool stop = r.said == core::MessageKey::kEmergencyBlock;
        bench.link.gate().set_emergency_stop_active(stop);
        check_that(move(memory, r.joints).verdict == PointToPointVerdict::Refused,
                   "the move is refused");
        check_that(bench.sink.said(r.said) == 1, "and says why");
    }
    bench.link.gate().set_emergency_stop_active(false);

    // A memory far off the arm's ranges gives a move too long to wait out: the
    // memory keeps its value, so the arm is not taken to be anywhere new.
    core::JointValues far = {1e9, 200, 0, 0, 0, 0};
    const auto too_long = move(far, {10, 10, 0, 0, 0, 0});
    check_that(too_long.verdict == PointToPointVerdict::DelayFault && !too_long.fault.empty(),
               "a move that cannot be waited out is a fault");
    check_that(far[0] == 1e9, "and leaves the memory alone");
    std::this_thread::sleep_for(50ms);
    check_that(arm.log().empty() && memory == core::JointValues{250, 200, 0, 0, 0, 0},
               "nothing refused reached the bus or the memory");
}

void free_mode_exit() {
    test::SimulatedArmLink bench;
    can::SimulatedArm& arm = *bench.arm;
    bool free = false;
    std::optional<core::JointValues> memory = core::JointValues{1, 2, 3, 4, 5, 6};
    const auto request = [&](core::FreeModeRequest r) {
        core::NativeFreeMode steps(bench.link, r, free, memory);
        return core::set_free_mode(bench.link, steps);
    };
    const auto all_enabled = [&](bool enabled) {
        for (std::uint32_t address : core::kMotorAddress) {
            if (arm.drive(address).enabled != enabled) return false;
        }
        return true;
    };

    request(core::FreeModeRequest::Enter);
    check_that(free && all_enabled(false), "free mode lets every drive go");
    check_that(memory == core::JointValues{1, 2, 3, 4, 5, 6}, "entering reads nothing back");

    // Joints 10, 20, ... 60 degrees, as the hand left them.
    const core::JointValues by_hand = {250, 400, 750, 400, 200, 60};
    for (std::size_t j = 0; j < core::kJointCount; ++j) {
        arm.move_by_hand(core::kMotorAddress[j], by_hand[j]);
    }
    arm.clear_log();
    request(core::FreeModeRequest::Leave);
    check_that(!free && all_enabled(true), "leaving enables every drive");
    check_that(memory == by_hand, "and the memory of the arm is where the hand left it");
    std::vector<std::uint8_t> codes;
    for (const can::TimedFrame& f : arm.log()) codes.push_back(f.frame.data[0]);
    check_that(codes.size() >= 12 && codes.front() == 0xF3 && codes[5] == 0xF3 && codes[6] == 0x36,
               "the drives are enabled before they are asked where they are");

    // Without a reading the hand may have left the arm anywhere: the memory is forgotten.
    request(core::FreeModeRequest::Enter);
    arm.move_by_hand(0x100, 500);
    arm.set_silent(0x400, true);
    check_that(!request(core::FreeModeRequest::Leave) && !free && !memory,
               "a lost reply forgets the memory of the arm, and the caller is told");
    check_that(
        bench.sink.said(core::MessageKey::kCanAngleLost) == 1 && bench.sink.texts().size() == 1,
        "the loss is said, and so is the forgetting");
    arm.set_silent(0x400, false);
    memory = by_hand;
    arm.write_status = can::kStatusTransmitFailed;
    request(core::FreeModeRequest::Leave);
    arm.write_status = can::kStatusOk;
    check_that(!memory && bench.sink.texts().size() == 3,
               "a reading never asked for forgets it too, and says so");
    request(core::FreeModeRequest::Leave);
    check_that(all_enabled(true) && memory == core::JointValues{500, 400, 750, 400, 200, 60},
               "the next reading is taken in");

    // Refused during a stop, and a request that is neither: nothing changes.
    arm.clear_log();
    bench.link.gate().set_emergency_stop_active(true);
    request(core::FreeModeRequest::Enter);
    bench.link.gate().set_emergency_stop_active(false);
    request(core::FreeModeRequest::Neither);
    check_that(!free && all_enabled(true) && arm.log().empty(), "nothing is sent or changed");
    check_that(bench.sink.said(core::MessageKey::kEmergencyBlock) == 1,
               "the stop's refusal is said");
}

}  // namespace

int main(int argc, char** argv) {
    return test::run_groups(
        argc, argv, {{"point_to_point", point_to_point_call}, {"free_mode", free_mode_exit}});
}
