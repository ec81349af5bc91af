// The straight-line planner with a scripted solver (nearest choice, missing solutions, jumps
// between neighbouring samples, the sample limit), the jump judgement itself, and a line
// planned with the kinematics library and played on the simulated arm through the core and the
// CAN layer alone.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../simulated_arm.hpp"
#include "core/arm/kinematics_convention.hpp"
#include "core/arm/motion_units.hpp"
#include "core/cartesian/cartesian_samples.hpp"
#include "core/cartesian/euler_rotation.hpp"
#include "core/cartesian/line_jump.hpp"
#include "core/cartesian/line_move.hpp"
#include "core/cartesian/straight_line_planner.hpp"
#include "core/drive/readback.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/motion/step_plan.hpp"
#include "core/motion/step_plan_executor.hpp"
#include "kinsolve.hpp"

namespace {

using namespace velmora;
using core::JointValues;
using test::check_that;

struct Said {
    core::MessageKey key;
    std::optional<double> value;  // the step fraction or the time, where there is one
};

struct PlannerSink final : core::MessageSink {
    std::vector<Said> said;
    std::vector<std::string> texts;
    void say(core::MessageKey key, const core::MessageArgs& args) override {
        std::optional<double> value;
        if (!args.empty()) {
            if (const double* number = std::get_if<double>(&args.front().second)) value = *number;
        }
        said.push_back({key, value});
    }
    void say_text(const std::string& text) override { texts.push_back(text); }
    core::Language language() override { return core::Language::English; }
    bool keys_are(std::initializer_list<core::MessageKey> keys) const {
        if (said.size() != keys.size()) return false;
        std::size_t i = 0;
        for (core::MessageKey key : keys) {
            if (said[i++].key != key) return false;
        }
        return true;
    }
};

// Answers sample k with script[k], and a pose between two samples of line_of's line as the
// later sample; remembers which solution the planner kept.
struct ScriptedIk final : core::IkSolver {
    std::vector<std::vector<JointValues>> script;
    std::vector<core::Pose> poses;
    std::vector<std::size_t> kept;
    std::size_t between = 0;  // poses solved between samples
    std::span<const JointValues> solve(const core::Pose& pose, const JointValues&) override {
        poses.push_back(pose);
        return script.at(poses.size() - 1);
    }
    JointValues keep(std::size_t index) override {
        kept.push_back(index);
        return script.at(poses.size() - 1).at(index);
    }
    std::span<const JointValues> solve_between(const core::Pose& pose) override {
        ++between;
        const auto count = static_cast<std::int64_t>(script.size());
        const double fraction = pose.translation[1] / 0.1;
        std::int64_t k = 0;
        while (k + 1 < count && core::sample_fraction(k, count) < fraction - 1e-12) ++k;
        return script.at(static_cast<std::size_t>(k));
    }
};

constexpr core::JointRatios kUnitRatios{1, 1, 1, 1, 1, 1};

core::Pose tool_down_at(const core::Vector3& metres) {
    return {core::euler_target_rotation(core::EulerMode::Zyx, {90, 0, 180}), metres};
}

// A 100 mm line cut into `samples` samples.
core::LineRequest line_of(std::int64_t samples) {
    const core::Pose start = tool_down_at({0.3, 0.0, 0.4});
    const core::Pose target = tool_down_at({0.3, 0.1, 0.4});
    return {start,
            target,
            core::sample_line(start.translation, target.translation, 100.0 / samples),
            JointValues{},
            kUnitRatios,
            std::chrono::system_clock::now()};
}

// On one branch whatever joint 1 is: the wrist centre in front of joint 1, elbow and
// wrist bent well away from straight; joint 1 is counted from 100 degrees, clear of its range
// ends.
JointValues joints(double j1) { return {100 + j1, 100, 60, 30, 40, 100}; }

void nearest_choice() {
    ScriptedIk ik;
    // Each sample offers a far and a near solution in changing order; the near one is one
    // degree on from the one kept before.
    // The first sample solves the start pose, where the arm stands.
    ik.script = {
        {joints(150), joints(0)}, {joints(2), joints(-170)}, {joints(3)}, {joints(200), joints(4)}};
    PlannerSink sink;
    core::LineRequest line = line_of(4);
    line.start_joints = joints(0);
    const auto plan = core::plan_straight_line(line, ik, sink);
    check_that(
        plan && *plan == std::vector<JointValues>{joints(0), joints(2), joints(3), joints(4)},
        "every sample keeps the solution nearest the one before");
    check_that(ik.kept == std::vector<std::size_t>{1, 0, 0, 1},
               "the solver is told which one was kept");
    check_that(
        sink.texts == std::vector<std::string>{"Linear IK move: distance=100.00 mm, steps=4"},
        "the count line comes first");
    check_that(sink.keys_are({core::MessageKey::kIkTime, core::MessageKey::kIkPointsSufficient}),
               "then the time and the verdict");
    CHECK(ik.poses.size() == 4);
    CHECK_NEAR(ik.poses.front().translation[1], 0.0, 1e-15);
    CHECK_NEAR(ik.poses[1].translation[1], 0.1 / 3, 1e-15);
    CHECK_NEAR(ik.poses.back().translation[1], 0.1, 1e-15);
}

void missing_solution() {
    ScriptedIk ik;
    ik.script = {{joints(0)}, {}, {joints(3)}};
    PlannerSink sink;
    core::LineRequest line = line_of(3);
    line.start_joints = joints(0);
    CHECK(!core::plan_straight_line(line, ik, sink));
    check_that(ik.poses.size() == 2, "nothing is solved after a sample without a solution");
    check_that(sink.keys_are({core::MessageKey::kIkNoSolution, core::MessageKey::kIkTime,
                              core::MessageKey::kIkPointsInsufficient}),
               "the sample is named, then the time and the verdict");
    CHECK(sink.said.front().value == 0.5);
}

// A configuration in joint degrees whose wrist is `wrist` degrees from straight.
JointValues wrist_bent(double wrist, double j4 = 100, double j6 = 100) {
    return {170, 100, 60, j4, 110 + wrist, j6};
}
// The same pose's other wrist: joints 4 and 6 half a turn round, joint 5 mirrored.
JointValues wrist_flipped(double wrist) { return wrist_bent(-wrist, 280, 280); }

void jump_judgement() {
    struct Case {
        const char* what;
        JointValues from;
        JointValues to;
        core::ToolMove move;
        std::optional<std::size_t> joint;  // 0-based
    };
    const JointValues at = wrist_bent(40);
    const auto turned = [&](std::size_t joint, double degrees) {
        JointValues moved = at;
        moved[joint] += degrees;
        return moved;
    };
    // Two solutions of one pose each, on either side of one choice (the library's own).
    const JointValues wrist{274, 145, 84, 96, 12, 128};
    const JointValues wrist_twin{274, 145, 84, 276, 208, 308};
    const JointValues elbow{139, 8, 8, 335, 144, 79};
    const JointValues elbow_twin{139, 6.74, 10.52, 333.43, 143.29, 80.88};
    const JointValues shoulder{274, 57, 24, 234, 99, 268};
    const JointValues shoulder_twin{94, 74.91, 58.99, 35.19, 50.93, 288.93};
    const Case cases[] = {
        {"a short move on one branch", at, turned(0, 3), {8, 1}, std::nullopt},
        // A coarse step: joints 1 and 6 turn 120 degrees over half a metre, on one branch.
        {"a coarse step on one branch", at, {290, 100, 60, 100, 150, 220}, {520, 0}, std::nullopt},
        {"the wrist flips", wrist, wrist_twin, {520, 30}, 4},
        {"the wrist flips on a short move", at, wrist_flipped(40), {5.6, 20}, 3},
        // Beside the straight elbow its two sides lie close in joint space, yet apart.
        {"the elbow flips", elbow, elbow_twin, {8, 3}, 2},
        {"the shoulder flips", shoulder, shoulder_twin, {520, 30}, 3},
        // Joint 6 goes from 330 back to 5 rather than on through its stop at 335.
        {"a joint the long way round", turned(5, 230), turned(5, -95), {520, 30}, 5},
        {"a joint beyond what the tool's move needs", at, turned(3, 130), {5.6, 0}, 3},
        {"rounding where the tool stays", at, turned(2, 0.005), {0, 0}, std::nullopt},
        {"a turn where the tool stays", at, turned(2, 0.05), {0, 0}, 2},
        // Right on the straight wrist both sides meet: leaving it to either is no flip.
        {"from the straight wrist to one side", wrist_bent(0), wrist_bent(3), {8, 3}, std::nullopt},
        {"from the straight wrist to the other",
         wrist_bent(0),
         wrist_bent(-3),
         {8, 3},
         std::nullopt},
        // There joints 4 and 6 turn about one axis: only their sum turns the tool.
        {"joints 4 and 6 against each other at the straight wrist",
         wrist_bent(0),
         wrist_bent(0, 170, 30),
         {0, 0},
         std::nullopt},
        {"joints 4 and 6 turning the tool at the straight wrist",
         wrist_bent(0),
         wrist_bent(0, 170, 40),
         {0, 0},
         3},
    };
    for (const Case& c : cases) {
        check_that(core::jumping_joint(c.from, c.to, c.move) == c.joint, c.what);
    }
    const auto branch = core::solution_branch(at);
    const auto flipped = core::solution_branch(wrist_flipped(40));
    check_that(branch.shoulder == flipped.shoulder && branch.elbow == flipped.elbow &&
                   branch.wrist == -flipped.wrist && branch.wrist != 0,
               "a wrist flip changes the wrist's side alone");
    check_that(core::solution_branch(wrist_bent(0)).wrist == 0, "a straight wrist is no side");
}

void jump_in_a_plan() {
    struct Case {
        std::int64_t samples;
        std::size_t at;  // the sample that jumps
        const char* step;
    };
    // The start is the first sample's neighbour too, also when the line is one sample long.
    for (const Case& c : {Case{4, 2, "0.6666666666666666"}, Case{4, 0, "0.0"}, Case{1, 0, "1.0"}}) {
        ScriptedIk ik;
        for (std::int64_t k = 0; k < c.samples; ++k) {
            const bool jumped = static_cast<std::size_t>(k) >= c.at;
            // Joint 1 turns on sample by sample; from `at` on the wrist is flipped.
            JointValues sample = jumped ? wrist_flipped(40) : wrist_bent(40);
            sample[0] += static_cast<double>(k + (c.samples == 1));
            ik.script.push_back({sample});
        }
        PlannerSink sink;
        core::LineRequest line = line_of(c.samples);
        line.start_joints = wrist_bent(40);
        CHECK(!core::plan_straight_line(line, ik, sink));
        check_that(ik.poses.size() == c.at + 1, "nothing is solved after the jump");
        check_that(sink.texts.size() == 2 &&
                       sink.texts[1] == std::string("Step ") + c.step +
                                            ": the line would jump at joint 4; it cannot be "
                                            "followed as a straight line",
                   "the jump is said with its sample's fraction and its joint");
        check_that(
            sink.keys_are({core::MessageKey::kIkTime, core::MessageKey::kIkPointsInsufficient}),
            "then the time and the verdict");
    }
}

void sample_limit() {
    const core::Vector3 from{0.3, 0, 0.4};
    const core::Vector3 to{0.3, 0.1, 0.4};
    const auto fine = core::sample_line(from, to, 0.01);
    check_that(fine.verdict == core::LineSamples::Verdict::kCounted && fine.count == 10'000,
               "a hundredth of a millimetre over 100 mm is 10,000 samples");
    const auto runaway = core::sample_line(from, to, 1e-5);
    check_that(
        runaway.verdict == core::LineSamples::Verdict::kTooMany && runaway.count == 10'000'000,
        "a step size a thousand times finer is refused, with its count");
    check_that(core::sample_line(from, to, 0).verdict == core::LineSamples::Verdict::kUncountable,
               "a step size of zero gives no count");
    check_that(core::sample_line(from, from, 8).count == 1, "a turn on the spot is one sample");

    ScriptedIk ik;
    PlannerSink sink;
    core::LineRequest line = line_of(1);
    line.samples = runaway;
    CHECK(!core::plan_straight_line(line, ik, sink));
    check_that(ik.poses.empty() && sink.said.empty() && sink.texts.empty(),
               "a refused line is neither solved nor said");
}

// The library's solutions of a pose, in joint degrees within the joints' ranges.
struct LibraryIk final : core::IkSolver {
    std::vector<JointValues> solutions;
    std::span<const JointValues> solve(const core::Pose& pose, const JointValues&) override {
        double rows[kIkfastMaxSolutions * core::kJointCount];
        int count = 0;
        solutions.clear();
        if (ikfast_compute_ik(pose.translation.data(), pose.rotation.data(), rows, &count) == 0)
            return {};
        for (int i = 0; i < count; ++i) {
            const std::span<const double, core::kJointCount> radians(rows + i * core::kJointCount,
                                                                     core::kJointCount);
            if (const auto degrees = kinematics::solver_radians_to_joint_degrees(radians)) {
                solutions.push_back(*degrees);
            }
        }
        return solutions;
    }
    JointValues keep(std::size_t index) override {
        kept.push_back(solutions.at(index));
        return kept.back();
    }
    std::span<const JointValues> solve_between(const core::Pose& pose) override {
        const std::vector<JointValues> sample = solutions;
        solve(pose);
        between.swap(solutions);
        solutions = sample;
        return between;
    }
    std::span<const JointValues> solve(const core::Pose& pose) { return solve(pose, {}); }
    std::vector<JointValues> kept;  // one per sample planned
    std::vector<JointValues> between;
};

core::Pose forward(const JointValues& joint_degrees) {
    const auto radians = kinematics::joint_degrees_to_solver_radians(joint_degrees);
    core::Pose pose{};
    ikfast_compute_fk(radians.data(), pose.translation.data(), pose.rotation.data());
    return pose;
}

core::JointValues motor_degrees(const JointValues& joint_degrees) {
    return core::joint_to_motor_degrees(joint_degrees, core::kJointRatios);
}

void line_on_the_simulated_arm() {
    // Where the arm reaches [300, 0, 400] mm with the tool down, nearest its zero pose.
    LibraryIk ik;
    const core::Pose reach = tool_down_at({0.3, 0, 0.4});
    const auto start_choice =
        core::nearest_solution(ik.solve(reach, {}), {180, 90, 83, 30, 110, 30});
    if (!start_choice) {
        check_that(false, "the start pose has a solution");
        return;
    }
    const JointValues start_joints = ik.solutions[*start_choice];
    const core::Pose start = forward(start_joints);
    const core::Pose target = tool_down_at({0.3, 0.1, 0.4});
    const core::LineRequest line{start,
                                 target,
                                 core::sample_line(start.translation, target.translation, 8),
                                 start_joints,
                                 core::kJointRatios,
                                 std::chrono::system_clock::now()};

    test::SimulatedArmLink bench;
    const auto& arm = bench.arm;
    auto& link = bench.link;
    // A drive whose commands carry the reverse direction turns its shaft the other way round.
    const auto shaft = [](std::size_t joint, double motor) {
        return core::direction_of(joint) ? -motor : motor;
    };
    // The arm is put at the line's start by hand.
    core::enable_motors(link, false, core::kMotorAddress);
    core::JointValues last = motor_degrees(start_joints);
    for (std::size_t j = 0; j < core::kJointCount; ++j)
        arm->move_by_hand(core::kMotorAddress[j], shaft(j, last[j]));
    core::enable_motors(link, true, core::kMotorAddress);

    // Caps that no drive command holds make a plan the executor refuses: it throws before the
    // first start, so nothing is sent and the memory of the arm stays where the drives are.
    {
        core::JointValues fast{};
        fast.fill(1e6);
        core::JointValues memory = last;
        core::ProgramArm refused(link, ik, line, {core::kJointRatios, fast}, core::kMotorAddress,
                                 memory);
        core::NativeLineMove refused_steps(link, refused);
        arm->clear_log();
        bool thrown = false;
        try {
            core::play_line_move(link.gate(), link.sink(), refused_steps, {});
        } catch (const std::invalid_argument&) {
            thrown = true;
        }
        check_that(thrown, "a plan the executor refuses throws");
        check_that(arm->log().empty() && memory == last, "and sends nothing, remembers nothing");
        ik.kept.clear();
    }

    // The move as a ROS2 caller has it played: planned, each sample's joints to two
    // decimals timed as a step at the linear speed caps, the steps one after the other.
    core::JointValues caps{};
    caps.fill(core::kMotorsMaxLinearSpeed);
    core::ProgramArm program(link, ik, line, {core::kJointRatios, caps}, core::kMotorAddress, last);
    core::NativeLineMove steps(link, program);
    const auto played = core::Clock::now();
    const core::LineMoveResult result =
        core::play_line_move(link.gate(), link.sink(), steps, {});
    check_that(result.success && result.text == core::Text::kRos2Success, "the line is played");
    CHECK(result.total_steps == 12);
    check_that(result.total_time > 0 &&
                   result.total_time == core::round_hundredths_scaled(result.total_time),
               "its time is given to hundredths");
    CHECK(ik.kept.size() == 12);
    for (std::size_t k = 0; k < ik.kept.size(); ++k) {
        // Every sample's pose lies on the segment, evenly spaced.
        const core::Vector3 at = forward(ik.kept[k]).translation;
        CHECK_NEAR(at[0], 0.3, 1e-9);
        CHECK_NEAR(at[1], 0.1 * static_cast<double>(k) / 11.0, 1e-9);
        CHECK_NEAR(at[2], 0.4, 1e-9);
    }
    const auto settle_by = core::Clock::now() + std::chrono::seconds(5);
    const auto moving = [&] {
        for (std::uint32_t address : core::kMotorAddress) {
            if (arm->drive(address).moving) return true;
        }
        return false;
    };
    while (moving() && core::Clock::now() < settle_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    check_that(core::Clock::now() - played < std::chrono::seconds(10),
               "the line is played in seconds");
    // A pulse is 360 / 3200 motor degrees.
    for (std::size_t j = 0; j < core::kJointCount; ++j) {
        CHECK_NEAR(arm->drive(core::kMotorAddress[j]).position, shaft(j, last[j]), 0.12);
    }
}

// Steps whose path the controller refused before its first start, as one without a channel
// refuses it.
class RefusedPath final : public core::LineMoveSteps {
public:
    std::optional<std::size_t> plan() override { return 2; }
    core::TimedStep time_step(std::size_t) override { return {0.5, {0, 1}}; }
    void forget_steps() override {}
    std::optional<std::string> play(core::StopTicket,
                                    std::optional<core::PathOutcomes>& outcomes) override {
        outcomes.emplace();
        return "no channel";
    }
    void keep_sent(const core::SentSteps& sent) override { kept = sent; }

    std::optional<core::SentSteps> kept;
};

void path_refused() {
    core::FrameGate gate;
    test::RecordingSink sink;
    RefusedPath steps;
    const core::LineMoveResult result = core::play_line_move(gate, sink, steps, {});
    check_that(!result.success && result.text == core::Text::kRos2Refused,
               "a path refused before its first start is the move's failure");
    check_that(result.total_time == 0 && result.total_steps == 0, "with no time and no steps");
    check_that(core::render_text(result.text, core::Language::English, result.args) == "no channel",
               "in the refusal's own words");
    check_that(steps.kept && *steps.kept == core::SentSteps{},
               "and the memory of the arm keeps no step's target");
}

}  // namespace

int main(int argc, char** argv) {
    return test::run_groups(argc, argv,
                            {{"nearest", nearest_choice},
                             {"missing", missing_solution},
                             {"judgement", jump_judgement},
                             {"jump", jump_in_a_plan},
                             {"limit", sample_limit},
                             {"refused", path_refused},
                             {"arm", line_on_the_simulated_arm}});
}
