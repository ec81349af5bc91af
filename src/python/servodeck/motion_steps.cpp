// The step-plan executor: plays a planned path step by step, each drive start
// a task on one pool, timed from its step's common start moment.
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "python/common/gil_release.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/messages.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "core/motion/step_plan_pool.hpp"

namespace velmora::servodeck {
namespace {

using motion::to_real;

constexpr std::size_t kRowFields = 4;

// What one pool task left behind for the executor to raise.
struct TaskOutcome {
    std::exception_ptr error;
};

[[noreturn]] void raise_unpack_error(std::size_t got) {
    if (got < kRowFields) {
        throw py::value_error("not enough values to unpack (expected 4, got " +
                              std::to_string(got) + ")");
    }
    throw py::value_error("too many values to unpack (expected 4)");
}

// A row [motor_id, desired_speed, pulse_count, T_error] as a drive start.
core::DriveStart unpack_row(py::handle row) {
    if (!py::isinstance<py::iterable>(row)) {
        throw py::type_error("cannot unpack non-iterable " +
                             py::str(py::type::of(row).attr("__name__")).cast<std::string>() +
                             " object");
    }
    std::vector<py::object> fields;
    for (py::handle field : py::iter(row)) {
        if (fields.size() == kRowFields) raise_unpack_error(kRowFields + 1);
        fields.push_back(py::reinterpret_borrow<py::object>(field));
    }
    if (fields.size() != kRowFields) raise_unpack_error(fields.size());
    PyObject* id = PyNumber_Index(fields[0].ptr());
    if (id == nullptr) throw py::error_already_set();
    core::DriveStart start;
    const auto motor_id = py::reinterpret_steal<py::int_>(id);
    // Only the six joints: a negative number must not wrap round to the last joint.
    if (motor_id < py::int_(0) || motor_id >= py::int_(core::kJointCount)) {
        throw py::index_error("list index out of range");
    }
    start.motor_id = motor_id.cast<std::int64_t>();
    start.speed = to_word(fields[1], "speed");
    start.pulse_count = static_cast<std::int64_t>(low_bits(fields[2], 32));
    start.delay = core::Seconds{to_real(fields[3])};
    return start;
}

// A step as it will be played: its time and its drive starts, all checked.
struct PlannedStep {
    double total_time = 0;
    std::vector<core::DriveStart> rows;
};

// Every step and row of the path, checked before any drive is started: a
// malformed row, a step time or delay that cannot be waited, or a step with
// more rows than can wait side by side is refused with nothing sent.
std::vector<PlannedStep> unpack_path(const py::list& path) {
    std::vector<PlannedStep> steps;
    for (py::handle step : path) {
        PlannedStep planned;
        bool first = true;
        for (py::handle field : py::iter(step)) {
            if (std::exchange(first, false)) {
                planned.total_time = to_real(field);
                continue;
            }
            if (planned.rows.size() == core::kMaxStepRows) {
                throw py::value_error("a step holds more than " +
                                      std::to_string(core::kMaxStepRows) + " rows");
            }
            planned.rows.push_back(unpack_row(field));
            if (const auto fault = core::delay_fault(planned.rows.back().delay)) {
                throw py::value_error(*fault);
            }
        }
        if (first) throw py::index_error("list index out of range");  // no step time
        if (const auto fault = core::delay_fault(core::Seconds{planned.total_time})) {
            throw py::value_error(*fault);
        }
        steps.push_back(std::move(planned));
    }
    return steps;
}

// Waits, GIL released, until every task of the step has finished.
void wait_for_step(core::StepPlanPool& pool) {
    const auto slice = std::chrono::milliseconds(20);
    for (;;) {
        const bool idle =
            glue::without_gil([&] { return pool.wait_idle_until(core::Clock::now() + slice); });
        if (idle) return;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

void drain(std::unique_ptr<core::StepPlanPool>& pool) {
    glue::without_gil([&] { pool.reset(); });
}

// What the pool task of one row does, given its step's start moment.
using RowTask = std::function<void(const core::DriveStart& start, core::Clock::time_point step_start)>;

// Decided from the object before the path is played: the host's
// delayed_motor_start where it has replaced it, else our own wait and start
// towards the drive's motor_address of this moment, handed to the host's
// motor_start or position_mode where it has replaced one of them.
RowTask row_task(Controller& c, core::StopTicket ticket) {
    const py::handle self = c.self();
    if (override_of(self, Own::delayed_motor_start)) {
        return [self = self.ptr()](const core::DriveStart& start, core::Clock::time_point step_start) {
            const py::gil_scoped_acquire gil;
            call_on(self, Own::delayed_motor_start,
                    py::make_tuple(start.motor_id, start.speed, start.acceleration, start.pulse_count,
                                   start.delay.count(), motion::seconds_of(step_start)));
        };
    }
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(self);
    core::StartSend send;
    if (override_of(self, Own::motor_start)) {
        send = motion::host_motor_start(self);
    } else if (override_of(self, Own::position_mode)) {
        send = motion::host_position_mode(self);
    }
    return [&link = c.link(), ticket, addresses, send](const core::DriveStart& start,
                                                       core::Clock::time_point step_start) {
        // Rows name real drives.
        core::start_drive_at(link, start, core::after(step_start, start.delay), ticket, addresses,
                             send);
    };
}

// Plays one step from `start_time`; returns when the next step may start, or
// nothing when this one ran past its time (the next then starts afresh).
std::optional<core::Clock::time_point> play_step(core::StepPlanPool& pool, const RowTask& task,
                                                 const PlannedStep& step,
                                                 core::Clock::time_point start_time,
                                                 std::vector<TaskOutcome>& outcomes) {
    outcomes.assign(step.rows.size(), TaskOutcome{});
    for (std::size_t k = 0; k < step.rows.size(); ++k) {
        const core::DriveStart start = step.rows[k];
        pool.submit([&task, start, start_time, &outcome = outcomes[k]] {
            try {
                task(start, start_time);
            } catch (...) {
                outcome.error = motion::passed_on_or_kept();
            }
        });
    }
    wait_for_step(pool);
    for (const TaskOutcome& outcome : outcomes) {
        if (outcome.error) std::rethrow_exception(outcome.error);
    }
    const auto end = core::after(start_time, core::Seconds{step.total_time});
    if (core::Clock::now() >= end) return std::nullopt;
    motion::wait_interruptibly(end);
    return end;
}

}  // namespace

py::object execute_motors_for_all_steps(Controller& c, const py::object& time_list_group) {
    // Planned from here on: a stop raised from now cancels every start of the path.
    const core::StopTicket ticket = c.link().gate().ticket();
    if (c.link().gate().emergency_stop_active()) {
        say(c.self(), core::MessageKey::kEmergencyBlock);
        return py::int_(-1);
    }
    if (c.refuse_without_channel()) return py::int_(-1);
    const py::list path(time_list_group);  // a one-shot iterator is played as well
    const std::vector<PlannedStep> steps = unpack_path(path);
    // Every start of a step waits for its own moment at the same time as the
    // others, so the largest step sets the pool's size.
    std::size_t workers = 1;
    for (const PlannedStep& step : steps) workers = std::max(workers, step.rows.size());
    const RowTask task = row_task(c, ticket);
    std::vector<TaskOutcome> outcomes;
    auto pool = std::make_unique<core::StepPlanPool>(workers);
    std::optional<core::Clock::time_point> next_start;
    try {
        for (const PlannedStep& step : steps) {
            // A step that kept to its time hands its end on as the next step's
            // start, so the microseconds of waking up do not add up along a path.
            const auto start = next_start.value_or(core::Clock::now());
            next_start = play_step(*pool, task, step, start, outcomes);
        }
    } catch (...) {
        drain(pool);  // the starts already submitted still go out
        throw;
    }
    drain(pool);
    return py::int_(1);
}

}  // namespace velmora::servodeck
