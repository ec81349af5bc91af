// Joint-space moves through the core alone: the timing of a straight line's
// step, the step-plan executor against a recording bus, the streamed-target loops against a
// recording host, and a point-to-point move played on the simulated arm through core and can.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../simulated_arm.hpp"
#include "core/arm/kinematics_convention.hpp"
#include "core/arm/motion_units.hpp"
#include "core/motion/motion_point_to_point.hpp"
#include "core/motion/step_plan.hpp"
#include "core/motion/step_plan_executor.hpp"
#include "core/motion/streamed_targets.hpp"
#include "core/motion/trajectory_point.hpp"

namespace {

using namespace velmora;
using core::Clock;
using core::Seconds;
using test::check_that;
using namespace std::chrono_literals;

// One frame the recording port was asked to write: the drive address it went to and the
// steady-clock time of the call, so the tests can check when each row's first packet left.
struct SentFrame {
    std::uint32_t id;
    Clock::time_point at;
};

// Bus that takes every write and never answers. Each write is stamped with the clock and kept in
// order, and read always returns nothing, so no drive reply ever reaches the core. The mutex
// guards the list because the stopper thread in the stop test polls count while the path is still
// writing.
struct RecordingPort final : core::BusPort {
    std::mutex mutex;
    std::vector<SentFrame> frames;
    // The payload is ignored and the write always reports success, so a missing frame can only
    // mean the core chose not to send it, never that the bus refused it.
    bool write(std::uint32_t id, const core::Payload&) override {
        const std::lock_guard lock(mutex);
        frames.push_back({id, Clock::now()});
        return true;
    }
    std::optional<core::ReceivedFrame> read() override { return std::nullopt; }

    // Earliest time a frame went to this address, found by a linear scan in write order; empty
    // when the address was never written.
    std::optional<Clock::time_point> first_to(std::uint32_t id) {
        const std::lock_guard lock(mutex);
        for (const SentFrame& f : frames) {
            if (f.id == id) return f.at;
        }
        return std::nullopt;
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return frames.size();
    }
};

using test::RecordingSink;

// The host's interruption (Ctrl-C) arriving at the first chance it gets.
struct InterruptingPause final : core::Pause {
    void pause(Seconds duration) override { core::wait_precisely(duration); }
    void interruption_point() override { throw std::runtime_error("interrupted"); }
};

// Core link over the recording port. The members are built in declaration order, so port, sink and
// pause all exist before link takes references to them; moving link above them would hand it
// objects not yet constructed.
struct Bench {
    RecordingPort port;
    RecordingSink sink;
    core::SleepPause pause;
    core::DriveLink link{port, sink, pause};
};

// Step-plan row for one drive with a start delay in seconds after its step begins. Every other
// field is the same fixed value in every row, so the tests vary only the drive and the timing.
core::DriveStart row(std::int64_t motor, double delay) {
    return core::DriveStart{motor, 30, 0, 1000, Seconds{delay}};
}

// Signed span in milliseconds as a double; negative when `to` is before `from`, which the
// simulated-arm test relies on when a drive stopped before the planned end.
double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A controller's memory of the arm for timing straight-line steps, in C++.
struct MemoryHost final : core::LinearStepHost {
    // Joint angles in degrees for the next step; make_target reads the first kJointCount of them.
    std::vector<double> joints;
    core::JointValues caps{30, 30, 30, 30, 30, 30};
    core::JointValues memory{};
    core::JointValues target{};
    // Counts calls to settings, so a refusal can be shown to happen before or after the core asks
    // for the caps.
    int settings_asked = 0;

    std::span<const double> joint_degrees() override { return joints; }
    core::LinearStepSettings settings() override {
        ++settings_asked;
        return {core::kJointRatios, caps};
    }
    // Copies the joint angles into target and turns them into motor degrees with the given ratios;
    // nothing changes memory until remember_target.
    void make_target(const core::JointValues& ratios) override {
        std::copy_n(joints.begin(), core::kJointCount, target.begin());
        target = core::joint_to_motor_degrees(target, ratios);
    }
    core::JointValues last_degrees() override { return memory; }
    // Assigns the pending target to the memory and returns the new memory, which is what the step
    // is then timed from.
    core::JointValues remember_target() override { return memory = target; }
};

// True only when the plan has the same number of rows, in the same order, with exactly equal
// drive, speed and pulse count, and each start delay within 1e-12 s.
bool rows_are(const core::StepPlan& plan, std::initializer_list<core::StepRow> rows) {
    if (plan.rows.size() != rows.size()) return false;
    auto expected = rows.begin();
    for (const core::StepRow& row : plan.rows) {
        if (row.motor_id != expected->motor_id || row.desired_speed != expected->desired_speed ||
            row.pulse_count != expected->pulse_count ||
            std::abs(row.t_error - expected->t_error) > 1e-12) {
            return false;
        }
        ++expected;
    }
    return true;
}

void linear_steps_are_timed() {
    Bench bench;
    MemoryHost host;
    // From construction, then a short step on, then the same target again.
    host.joints = {10, 3, 0, 0, 0, 0};
    core::LinearStep step = core::time_linear_step(bench.link, host);
    // The row set must be exactly these two, so a drive with no change, such as joints 3 to 6
    // here, gets no row at all.
    check_that(step.refusal == core::StepRefusal::kNone &&
                   std::abs(step.plan.t_total - 250.0 / 180.0) < 1e-12,
               "the slowest drive at its cap sets the step's time");
    check_that(rows_are(step.plan, {{0, 30, 2222, 0.0}, {1, 7, 533, 0.04}}),
               "each moving drive gets its whole-rpm speed, pulse target and start delay");
    check_that(host.memory == core::JointValues{250, 60, 0, 0, 0, 0},
               "the memory of the arm takes the target in");
    // Timed from memory {250, 60, 0, ...}: joint 3's change of 25 motor degrees at 180 deg/s gives
    // 25/180 s, joint 1's 12.5 runs at half the cap, 15 rpm, and its pulse count 2333 is the
    // absolute target 262.5 × 3200 / 360 truncated, not the change.
    host.joints = {10.5, 3, 1, 0, 0, 0.2};
    step = core::time_linear_step(bench.link, host);
    check_that(std::abs(step.plan.t_total - 25.0 / 180.0) < 1e-12 &&
                   rows_are(step.plan, {{0, 15, 2333, 0.0}, {2, 30, 222, 0.0}, {5, 1, 1, 0.11}}),
               "the next step is timed from the last target; below 1 rpm runs at 1 rpm");
    // Nothing was changed since the last call, so the memory already equals the target and the
    // plan is empty with zero time.
    step = core::time_linear_step(bench.link, host);
    check_that(step.plan.t_total == 0 && step.plan.rows.empty(), "the same target moves nothing");

    // Refused steps leave the memory of the arm as it was, and ask nothing of it.
    const core::JointValues before = host.memory;
    const int asked = host.settings_asked;
    // A negative angle is refused without asking for settings, so settings_asked stays as it was
    // for this case.
    host.joints = {10, 3, -0.01, 0, 0, 0};
    check_that(core::time_linear_step(bench.link, host).refusal == core::StepRefusal::kNegative &&
                   bench.sink.said(core::MessageKey::kDegreeNegative) == 1,
               "a negative angle is refused, saying so");
    host.joints = {20, 3, 1, 0, 0, 0};
    // The stop is raised on the link's gate; it has to be released again before the next case, or
    // that case would be refused for the stop instead.
    bench.link.gate().set_emergency_stop_active(true);
    check_that(core::time_linear_step(bench.link, host).refusal == core::StepRefusal::kStopped &&
                   bench.sink.said(core::MessageKey::kEmergencyBlock) == 1,
               "a step is refused while the stop is in force, saying so");
    bench.link.gate().set_emergency_stop_active(false);
    // A NaN cap is only found once settings have been read, which is why the final check expects
    // exactly one more call to settings than before the refusals.
    host.caps[3] = std::numeric_limits<double>::quiet_NaN();
    bool refused = false;
    try {
        core::time_linear_step(bench.link, host);
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    check_that(refused, "a speed cap that is no number is refused");
    // All three refusals together must leave memory equal to the value saved before them.
    check_that(host.memory == before && host.settings_asked == asked + 1,
               "no refusal touches the memory of the arm");
}

// Step one lasts 60 ms with rows at 0 and 30 ms; step two begins at 60 ms, so its 20 ms row is due
// at 80 ms, and the whole path lasts 60 + 40 = 100 ms. Each bound allows lateness of up to 15 ms
// but no earliness.
void steps_start_at_their_times() {
    Bench bench;
    // The second step starts where the first one's time ends, not when its starts are out.
    const std::vector<core::PlannedStep> path = {
        {0.06, {row(0, 0.0), row(1, 0.03)}},
        {0.04, {row(2, 0.02)}},
    };
    const auto begun = Clock::now();
    core::play_step_path(
        path, core::start_rows(bench.link, bench.link.gate().ticket(), core::kMotorAddress),
        bench.pause);
    const double took = ms_between(begun, Clock::now());
    // Each of the three drives addresses its first packet separately, and the total of six frames
    // shows every row sent its two packets.
    const auto first = bench.port.first_to(core::kMotorAddress[0]);
    const auto second = bench.port.first_to(core::kMotorAddress[1]);
    const auto third = bench.port.first_to(core::kMotorAddress[2]);
    check_that(first && second && third && bench.port.count() == 6,
               "every row sends its two packets");
    // Returns early so the dereferences below never touch an empty optional.
    if (!first || !second || !third) return;
    // Never early; late only by a wake-up on a busy machine.
    const double at_second = ms_between(begun, *second);
    const double at_third = ms_between(begun, *third);
    check_that(ms_between(begun, *first) < 15, "a row without delay starts at once");
    check_that(at_second >= 30 && at_second < 45,
               "a row starts at its delay after its step's start");
    check_that(at_third >= 80 && at_third < 95,
               "the next step starts at the end of the last one's time");
    // The lower bound is 99 rather than 100 to leave room for clock rounding between the two
    // readings.
    check_that(took >= 99 && took < 160, "the path lasts its steps' times");
}

// The ticket is taken before the stop is raised. The steps last 0, 150 and 50 ms, so the path must
// still take at least 200 ms even though only the first row is sent.
void stop_cancels_planned_rows() {
    Bench bench;
    const core::StopTicket planned = bench.link.gate().ticket();
    const std::vector<core::PlannedStep> path = {
        {0.0, {row(0, 0.0)}},
        {0.15, {row(1, 0.1)}},
        {0.05, {row(2, 0.0)}},
    };
    // Raised once the first row's two packets are out, and released again: what was planned
    // stays cancelled, whether the release comes before the second row is due or after.
    std::thread stopper([&] {
        // Gives up after ten seconds so the thread cannot spin forever if the first row never goes
        // out.
        const auto give_up = Clock::now() + 10s;
        while (bench.port.count() < 2 && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
        // Raised once both packets of row 0 are written and released 10 ms later, well before row
        // 1 is due at 100 ms, so the test shows that releasing the stop does not bring the planned
        // rows back.
        bench.link.gate().raise_emergency_stop(Seconds{0.5});
        std::this_thread::sleep_for(10ms);
        bench.link.gate().set_emergency_stop_active(false);
    });
    const auto begun = Clock::now();
    core::play_step_path(path, core::start_rows(bench.link, planned, core::kMotorAddress),
                         bench.pause);
    const double took = ms_between(begun, Clock::now());
    // Joined before the checks so the stopper's gate changes are complete and the thread is not
    // destroyed while joinable.
    stopper.join();
    check_that(bench.port.first_to(core::kMotorAddress[0]) && bench.port.count() == 2,
               "only the row due before the stop went out");
    // Rows 1 and 2 were both planned under the old ticket, so exactly two cancellation messages
    // are expected, one for each.
    check_that(bench.sink.said(core::MessageKey::kEmergencyMotorIgnore) == 2,
               "each cancelled row says so");
    check_that(took >= 199, "the path still waits out its steps");
}

// Each case puts a valid step first and the bad one second; a frame count of zero then shows the
// whole path is checked before the first row is started, not step by step.
void bad_paths_send_nothing() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    core::PlannedStep crowded{0.1, {}};
    // One row more than kMaxStepRows, the smallest count that must be refused.
    for (std::size_t i = 0; i <= core::kMaxStepRows; ++i) crowded.rows.push_back(row(0, 0.0));
    const struct {
        const char* what;
        core::PlannedStep step;
    } cases[] = {
        {"a row for no joint", {0.1, {row(6, 0.0)}}},
        {"a negative drive number", {0.1, {row(-1, 0.0)}}},
        {"a delay that is not a number", {0.1, {row(1, nan)}}},
        {"a delay beyond an hour", {0.1, {row(1, 3601)}}},
        {"an endless step", {inf, {row(1, 0.0)}}},
        {"more rows than can wait side by side", crowded},
    };
    for (const auto& c : cases) {
        // A fresh bench for each case, so frames from one case cannot hide a send in the next.
        Bench bench;
        const std::vector<core::PlannedStep> path = {{0.0, {row(0, 0.0)}}, c.step};
        bool refused = false;
        try {
            core::play_step_path(
                path, core::start_rows(bench.link, bench.link.gate().ticket(), core::kMotorAddress),
                bench.pause);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        check_that(refused && bench.port.count() == 0, c.what);
    }
}

// The action stands in for a real start: it sleeps until its row's delay after the step start,
// records the drive and throws for drive 1.
void row_error_ends_the_path() {
    core::SleepPause pause;
    std::mutex mutex;
    std::set<std::int64_t> ran;
    const core::RowAction action = [&](const core::DriveStart& start,
                                       Clock::time_point step_start) {
        // core::after adds the row's delay in seconds to the step's start time.
        std::this_thread::sleep_until(core::after(step_start, start.delay));
        {
            // Rows of one step can run at the same moment, so the set is filled under the lock.
            const std::lock_guard lock(mutex);
            ran.insert(start.motor_id);
        }
        if (start.motor_id == 1) throw std::runtime_error("drive 1 failed");
        return core::StartOutcome::Sent;
    };
    // Drive 2's row starts 10 ms after drive 1 throws; it still runs, showing the executor waits
    // for a step's other rows before passing on the exception, and drive 3's step never starts.
    const std::vector<core::PlannedStep> path = {
        {0.02, {row(0, 0.0), row(1, 0.0), row(2, 0.01)}},
        {0.02, {row(3, 0.0)}},
    };
    std::string raised;
    try {
        core::play_step_path(path, action, pause);
    } catch (const std::runtime_error& e) {
        raised = e.what();
    }
    check_that(raised == "drive 1 failed", "a row's exception reaches the caller");
    check_that(ran == std::set<std::int64_t>{0, 1, 2},
               "after its step's other rows, and no later step");

    // Second half: a real bus with a pause whose interruption point always throws.
    Bench bench;
    InterruptingPause interrupting;
    // The first step would take 0.5 s; finishing in under 300 ms shows the wait gives the host's
    // interruption point a chance to run during the step rather than only after it.
    const std::vector<core::PlannedStep> long_step = {{0.5, {row(0, 0.0)}}, {0.1, {row(1, 0.0)}}};
    const auto begun = Clock::now();
    bool interrupted = false;
    try {
        core::play_step_path(
            long_step,
            core::start_rows(bench.link, bench.link.gate().ticket(), core::kMotorAddress),
            interrupting);
    } catch (const std::runtime_error&) {
        interrupted = true;
    }
    check_that(interrupted && Clock::now() - begun < 300ms,
               "the host's interruption ends a step's wait");
    // Row 0 was handed out before the wait, so its two packets still reach the bus even though the
    // path ends early.
    check_that(bench.port.count() == 2, "a start handed out before it still goes out");
}

// The host's side of a streamed move, recording what the core asks and sends.
template <class Interface>
struct FakeHost : Interface {
    // Last pulse target streamed for each joint; already_streamed compares against it and remember
    // updates it.
    std::array<std::int64_t, core::kJointCount> last_pulses{};  // all zero, as at construction
    std::set<std::size_t> refusing;  // joints whose adapter does not take the command
    std::vector<std::pair<std::size_t, double>> sent;  // joint, speed
    std::set<std::size_t> remembered;
    // Set by before_sending; send checks it so any send that happens before every joint has been
    // checked fails the test.
    bool ready = false;

    core::JointLimit limit(std::size_t joint) override {
        const core::JointRange range = core::kDegreeLimits[joint];
        return {static_cast<double>(range.minimum), static_cast<double>(range.maximum)};
    }
    bool already_streamed(std::size_t joint, std::int64_t pulse) override {
        return last_pulses[joint] == pulse;
    }
    void before_sending() override { ready = true; }
    // The pulse argument is ignored; each call records the joint and speed in order, so sent[0] is
    // the first joint the core sent.
    core::SendOutcome send(std::size_t joint, double speed, std::int64_t) override {
        check_that(ready, "nothing is sent before every joint is checked");
        sent.emplace_back(joint, speed);
        return refusing.contains(joint) ? core::SendOutcome::NotAccepted : core::SendOutcome::Sent;
    }
    void remember(std::size_t joint, std::int64_t pulse) override {
        remembered.insert(joint);
        last_pulses[joint] = pulse;
    }
    std::set<std::size_t> sent_joints() const {
        std::set<std::size_t> joints;
        for (const auto& s : sent) joints.insert(s.first);
        return joints;
    }
};

// Goal-side host: targets in joint degrees, current positions in pulses, caps per joint, with
// counters showing how far the core read before refusing.
struct FakeGoal final : FakeHost<core::StreamedGoal> {
    core::JointValues targets{};
    core::JointValues current{};
    core::JointValues caps{100, 100, 100, 100, 100, 100};
    std::size_t targets_asked = 0;
    std::set<std::size_t> caps_asked;
    double target(std::size_t joint) override {
        ++targets_asked;
        return targets[joint];
    }
    double current_pulses(std::size_t joint) override { return current[joint]; }
    double cap(std::size_t joint) override {
        caps_asked.insert(joint);
        return caps[joint];
    }
};

// Point-side host: a velocity per joint, whose speed the core derives.
struct FakePoint final : FakeHost<core::StreamedPoint> {
    core::JointValues velocities{};
    double velocity(std::size_t joint) override { return velocities[joint]; }
};

// Pulse target of a joint angle: times the joint ratio for motor degrees, at 3200 pulses per motor
// revolution, truncated toward zero. For joint 1 at 10 degrees and ratio 25: 250 × 3200 / 360 =
// 2222.2, so 2222.
std::int64_t pulses_of(std::size_t joint, double degrees) {
    return static_cast<std::int64_t>(
        std::trunc(3200.0 * core::kJointRatios[joint] * degrees / 360.0));
}

void streamed_goals() {
    const core::JointValues ratios = core::kJointRatios;
    test::RecordingSink sink;
    {
        FakeGoal goal;
        // The message must begin with the joint 3 prefix and quote the angle with two decimals and
        // the range [0, 163].
        goal.targets = {10, 20, 170, 40, 50, 60};  // joint 3 ends at 163 degrees
        std::string text;
        try {
            core::stream_goal(goal, ratios, sink);
        } catch (const std::invalid_argument& e) {
            text = e.what();
        }
        check_that(text.find("关节3") == 0 && text.find("170.00") != std::string::npos &&
                       text.find("[0, 163]") != std::string::npos,
                   "a target out of range is refused naming its joint, angle and range");
        // Exactly three targets were read, so the check runs joint by joint and stops at the first
        // one out of range; nothing is sent and before_sending is never called.
        check_that(goal.targets_asked == 3 && goal.sent.empty() && !goal.ready,
                   "and stops the call before the later joints, with nothing sent");
    }
    {
        FakeGoal goal;
        // Joint 5's current position is NaN; the call must throw before any joint is sent.
        goal.current[4] = std::numeric_limits<double>::quiet_NaN();
        bool refused = false;
        try {
            core::stream_goal(goal, ratios, sink);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        check_that(refused && goal.sent.empty(),
                   "a current position that is no number sends nothing");
    }
    {
        FakeGoal goal;
        goal.targets = {100, 1, 50, 0, 30, 30};
        // Joint 5 was already streamed at exactly this pulse target, so it is skipped even though
        // its current position is still zero.
        goal.last_pulses[4] = pulses_of(4, 30);  // streamed before: not sent again
        // Joint 3's adapter refuses: it is still sent, and counts in sent_joints, but it must be
        // left out of remembered and reported to the sink.
        goal.refusing = {2};
        check_that(core::stream_goal(goal, ratios, sink) == core::StreamOutcome::Sent,
                   "a new goal is sent");
        check_that(goal.sent_joints() == std::set<std::size_t>{0, 1, 2, 5},
                   "every joint with a new target is sent, and no other");
        // Joint 4 has target 0 and joint 5 was already streamed; no cap is read for either, so a
        // speed is only worked out for joints that will be sent.
        check_that(!goal.caps_asked.contains(3) && !goal.caps_asked.contains(4),
                   "a joint that is already there needs no speed");
        check_that(goal.remembered == std::set<std::size_t>{0, 1, 5},
                   "only a target its drive took is remembered");
        check_that(sink.texts() == std::vector<std::string>{"电机3启动命令未被CAN适配器接受"},
                   "and a command the adapter did not take says which joint it was");
        // Joint 1's 100-degree change is the largest, so it runs at its cap of 100. Joint 2's 1
        // degree would get a tiny share, so the floor speed of 5 is sent. Joint 3 gets
        // trunc(pulses of 50 × 100 / pulses of 100 on joint 1).
        check_that(goal.sent.front().second == 100, "the largest change moves at its cap");
        check_that(goal.sent[1].second == 5, "a small change moves at the floor speed");
        check_that(goal.sent[2].second == std::trunc(pulses_of(2, 50) * 100.0 / pulses_of(0, 100)),
                   "the others at their share of the largest change");
    }
    {
        FakeGoal goal;
        goal.targets = {100, 1, 50, 0, 30, 30};
        // Current positions set to each target's pulse count, so no joint has anything left to
        // move.
        for (std::size_t i = 0; i < core::kJointCount; ++i) {
            goal.current[i] = static_cast<double>(pulses_of(i, goal.targets[i]));
        }
        check_that(core::stream_goal(goal, ratios, sink) == core::StreamOutcome::NothingToMove &&
                       goal.sent.empty() && goal.remembered.empty(),
                   "a goal where the joints are sends and remembers nothing");
    }
}

void streamed_points() {
    const core::JointValues ratios = core::kJointRatios;
    test::RecordingSink sink;
    // Positions in joint degrees for one trajectory point; joint 4 is already streamed at 30
    // degrees and joint 6 is refused by its adapter.
    const core::JointValues degrees = {180, 90, 83, 30, 110, 30};
    {
        FakePoint point;
        point.velocities = {10, -0.5, 0, 0.5, 0.5, 0.5};
        point.last_pulses[3] = pulses_of(3, 30);
        point.refusing = {5};
        const auto held = core::stream_point(point, degrees, ratios, sink);
        check_that(point.sent_joints() == std::set<std::size_t>{0, 1, 2, 4, 5},
                   "a point sends every joint with a new target");
        // Speed ignores the velocity's sign: −0.5 gives the same kind of speed as 0.5, and 0 is
        // raised to the floor of 20.
        check_that(
            point.sent[0].second == 200 && point.sent[1].second == 95 && point.sent[2].second == 20,
            "at its velocity's speed whatever the sign, capped and floored");
        // Only joint 6 is not held: joint 4 counts as held because it was already there, even
        // though nothing was sent to it.
        check_that(held == std::array<bool, core::kJointCount>{true, true, true, true, true, false},
                   "the arm holds what was sent or already there, not what was refused");
        check_that(!point.remembered.contains(5) && !point.remembered.contains(3),
                   "only a target sent now joins the memory");
        check_that(sink.texts() == std::vector<std::string>{"电机6启动命令未被CAN适配器接受"},
                   "a command the adapter did not take says which joint it was");
    }
    {
        FakePoint point;
        // An infinite velocity must throw domain_error before any joint is sent.
        point.velocities[2] = std::numeric_limits<double>::infinity();
        bool refused = false;
        try {
            core::stream_point(point, degrees, ratios, sink);
        } catch (const std::domain_error&) {
            refused = true;
        }
        check_that(refused && point.sent.empty(), "a velocity that is no number sends nothing");
    }
}

void point_to_point_on_the_simulated_arm() {
    test::SimulatedArmLink bench;
    const auto& arm = bench.arm;
    auto& link = bench.link;
    core::DetachedStarts threads;

    // Joint angles are turned into motor degrees by the joint ratios and checked against the joint
    // ranges before planning; the plan starts from an all-zero memory, so every drive has a change
    // to make.
    const core::JointValues joint_degrees = {20, 15, 10, 12, 30, 40};
    core::JointValues target{};
    core::JointValues caps{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        target[i] = joint_degrees[i] * core::kJointRatios[i];
        caps[i] = core::kMotorsMaxSpeed[i];
    }
    check_that(!core::refused_point_to_point_targets(bench.sink, joint_degrees),
               "the targets are in range");
    const core::PointToPointPlan plan =
        core::plan_point_to_point(target, core::JointValues{}, caps, 1.0, core::kAccFake);
    check_that(core::plan_moves(plan) && plan.starts.size() == core::kJointCount,
               "every drive moves");
    std::atomic<int> errors{0};
    // Each start runs on threads owned by `threads`; any exception from one is counted in errors
    // instead of reaching the test.
    const core::PlayedMove played = core::play_point_to_point(
        bench.sink, threads, plan,
        core::start_drives(link, link.gate().ticket(), core::kMotorAddress),
        [&](std::exception_ptr) { ++errors; });
    check_that(played.outcome == core::MoveOutcome::Launched, "the move is launched");

    // When each drive was last seen moving: all of them stop at the move's planned end. The
    // watch lasts until every drive has moved and all stand still again, however late that is.
    std::array<std::optional<Clock::time_point>, core::kJointCount> last_moving;
    // Watches for up to 30 s past the planned end, so a slow machine makes the timing checks fail
    // rather than hanging the test.
    const auto give_up = played.end + 30s;
    for (;;) {
        bool any_moving = false;
        for (std::size_t i = 0; i < core::kJointCount; ++i) {
            if (arm->drive(core::kMotorAddress[i]).moving) {
                last_moving[i] = Clock::now();
                any_moving = true;
            }
        }
        const bool every_one_moved = std::all_of(last_moving.begin(), last_moving.end(),
                                                 [](const auto& t) { return t.has_value(); });
        // Leaving only when every drive has been seen moving and none is moving now keeps the loop
        // from ending before a late-starting drive has begun.
        if ((every_one_moved && !any_moving) || Clock::now() > give_up) break;
        std::this_thread::sleep_for(1ms);
    }
    // Every start thread must finish before errors is read and before the objects it uses go out
    // of scope.
    threads.wait_all();
    check_that(errors == 0, "no start failed");
    bool all_moved = true;
    double earliest = 1e9;
    double latest = -1e9;
    for (const auto& t : last_moving) {
        all_moved = all_moved && t.has_value();
        if (!t) continue;
        earliest = std::min(earliest, ms_between(played.end, *t));
        latest = std::max(latest, ms_between(played.end, *t));
    }
    check_that(all_moved, "every drive moved");
    // Last-moving times are measured from the planned end, so the checks need the drives within 40
    // ms of each other and of that end.
    check_that(latest - earliest < 40, "the drives finish together");
    check_that(earliest > -40 && latest < 40, "at the move's planned end");
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        // A drive told direction 1 counts its absolute target below zero.
        const double sign = core::direction_of(i) == 1 ? -1.0 : 1.0;
        // The expected position truncates the pulse target and converts it back at 3200 pulses per
        // revolution, negated for a drive whose direction is 1.
        const double expected = sign * std::trunc(core::pulse_target(target[i])) * 360.0 / 3200.0;
        const auto drive = arm->drive(core::kMotorAddress[i]);
        check_that(std::abs(drive.position - expected) < 0.01 && !drive.moving,
                   "each joint stands at its target");
    }
}

void trajectory_on_the_simulated_arm() {
    test::SimulatedArmLink bench;
    const auto& arm = bench.arm;
    core::NativeTrajectory trajectory(bench.link);
    const core::JointValues velocities = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    // Builds a point at `due` seconds, passed on in nanoseconds, with every joint at the same
    // angle converted to solver radians and a fixed velocity of 0.5 for each joint.
    const auto point_at = [&](double due, double joint_degrees) {
        core::JointValues joints{};
        joints.fill(joint_degrees);
        return core::NativeTrajectoryPoint(trajectory, 0, due * 1e9,
                                           kinematics::joint_degrees_to_solver_radians(joints),
                                           velocities);
    };

    // Three points 0.4 s apart (room enough for a loaded machine to send one before
    // the next is due): each call returns once its point is due.
    for (int k = 1; k <= 3; ++k) {
        // Points at 0.4, 0.8 and 1.2 s with every joint at 2, 4 and 6 degrees. The first call sets
        // the trajectory's time base, so only later calls must report a wait.
        auto point = point_at(0.4 * k, 2.0 * k);
        const auto waited = core::play_trajectory_point(bench.link, point);
        const double since_start = core::seconds_of(Clock::now()) - *trajectory.start;
        check_that(k == 1 || waited.has_value(), "a later point waits for its moment");
        check_that(since_start >= 0.4 * k - 1e-3, "and is not sent before it is due");
    }
    const auto settle_by = Clock::now() + 10s;
    const auto moving = [&] {
        for (std::uint32_t address : core::kMotorAddress) {
            if (arm->drive(address).moving) return true;
        }
        return false;
    };
    // A short pause first, so drives that have not begun moving yet are not taken as already
    // settled.
    std::this_thread::sleep_for(50ms);
    while (moving() && Clock::now() < settle_by) std::this_thread::sleep_for(10ms);
    for (std::size_t j = 0; j < core::kJointCount; ++j) {
        const double motor = 6.0 * core::kJointRatios[j];
        const double sign = core::direction_of(j) == 1 ? -1.0 : 1.0;
        const double expected = sign * std::trunc(core::pulse_target(motor)) * 360.0 / 3200.0;
        // The tolerance here is 0.12 degrees instead of 0.01 to allow for streamed points.
        check_that(std::abs(arm->drive(core::kMotorAddress[j]).position - expected) < 0.12,
                   "each joint stands at the last point's target");
        CHECK_NEAR(trajectory.last_degrees[j], motor, 1e-9);
    }

    // A stop raised while a point waits for its moment cancels it for good: the
    // wait ends, and the point sends nothing even once the stop is released.
    arm->clear_log();
    // Due 1 s from now on the trajectory's time base. The stop is raised at 100 ms and released at
    // 200 ms, so the wait must end near 0.1 s, well inside the 0.8 s bound.
    auto late = point_at(core::seconds_of(Clock::now()) - *trajectory.start + 1.0, 8.0);
    std::thread stop([&] {
        std::this_thread::sleep_for(100ms);
        bench.link.gate().raise_emergency_stop(core::Seconds{0.5});
        std::this_thread::sleep_for(100ms);
        bench.link.gate().set_emergency_stop_active(false);
    });
    const auto asked = Clock::now();
    const auto waited = core::play_trajectory_point(bench.link, late);
    const double lasted = std::chrono::duration<double>(Clock::now() - asked).count();
    check_that(lasted < 0.8, "the stop ends the point's wait");
    // The returned wait lies between 0.09 s and the measured duration of the call, showing it
    // reports the time actually waited rather than the full second planned.
    check_that(waited && *waited >= 0.09 && *waited <= lasted,
               "and the point gives the seconds it waited, not the ones it was planned to");
    stop.join();
    // Gives any frame sent after the release time to reach the log before the search for a
    // position-mode command.
    std::this_thread::sleep_for(50ms);
    bool position_sent = false;
    for (const auto& f : arm->log()) position_sent |= f.frame.data[0] == core::fc::kPositionMode;
    check_that(!position_sent, "the cancelled point sends nothing");
    // The cancelled point left last_degrees at the 6-degree target of the last point actually
    // played.
    CHECK_NEAR(trajectory.last_degrees[0], 6.0 * core::kJointRatios[0], 1e-9);

    // A point due beyond the longest start delay is refused before anything is set or sent.
    core::NativeTrajectory fresh(bench.link);
    // A fresh trajectory with no time base yet, so the refusal can be shown to leave the base
    // unset.
    core::NativeTrajectoryPoint far(fresh, 4611686018427387904.0, 0, {}, velocities);
    std::string refusal;
    try {
        core::play_trajectory_point(bench.link, far);
    } catch (const std::invalid_argument& e) {
        refusal = e.what();
    }
    // The expected text quotes the delay and the 3600 s bound in the format shown, and must match
    // exactly.
    check_that(
        refusal == "a start delay of 4.611686018427388e+18 s is longer than the longest, 3600.0 s",
        "a point due in the far future is refused with the start delay's bound, written as the "
        "host writes reals");
    check_that(!fresh.start && fresh.last_degrees == core::JointValues{},
               "and sets no time base and remembers nothing");
}

}  // namespace

// Each group is a name paired with its test function, handed to run_groups together with the
// command-line arguments.
int main(int argc, char** argv) {
    return test::run_groups(argc, argv,
                            {{"linear_step", linear_steps_are_timed},
                             {"step_times", steps_start_at_their_times},
                             {"step_stop", stop_cancels_planned_rows},
                             {"step_refusals", bad_paths_send_nothing},
                             {"step_errors", row_error_ends_the_path},
                             {"stream_goal", streamed_goals},
                             {"stream_point", streamed_points},
                             {"point_to_point", point_to_point_on_the_simulated_arm},
                             {"trajectory", trajectory_on_the_simulated_arm}});
}
