// The step-plan executor: plays a planned path step by step, each drive start
// a task on one pool, timed from its step's common start moment.
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gil_release.hpp"
#include "motion_drive_start.hpp"
#include "servodeck_convert.hpp"
#include "servodeck_messages.hpp"
#include "servodeck_motion.hpp"
#include "step_plan_pool.hpp"

namespace velmora::servodeck {
namespace {

using motion::to_real;

constexpr std::size_t kRowFields = 4;

// What one pool task left behind for the executor to raise.
struct TaskOutcome {
    bool no_such_drive = false;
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

// Plays one step from `start_time`; returns when the next step may start, or
// nothing when this one ran past its time (the next then starts afresh).
std::optional<core::Clock::time_point> play_step(Controller& c, core::StepPlanPool& pool,
                                                 const py::object& step,
                                                 core::Clock::time_point start_time,
                                                 std::vector<TaskOutcome>& outcomes) {
    const double total_time = to_real(step[py::int_(0)]);
    outcomes.assign(py::len(step) - 1, TaskOutcome{});  // the step time is there, so len >= 1
    core::DriveLink& link = c.link();
    std::size_t k = 0;
    bool first = true;
    for (py::handle row : py::iter(step)) {
        if (std::exchange(first, false)) continue;  // the step time
        if (k == outcomes.size()) break;  // the step grew while it was read
        const core::DriveStart start = unpack_row(row);
        const auto due = core::after(start_time, start.delay);
        pool.submit([&link, start, due, &outcome = outcomes[k++]] {
            core::wait_until_precisely(due);
            try {
                if (core::refuse_during_stop(link, start.motor_id)) return;
                if (core::send_drive_start(link, start) == core::StartOutcome::NoSuchDrive) {
                    outcome.no_such_drive = true;
                }
            } catch (...) {
                outcome.error = motion::passed_on_or_kept();
            }
        });
    }
    wait_for_step(pool);
    for (const TaskOutcome& outcome : outcomes) {
        if (outcome.error) std::rethrow_exception(outcome.error);
        if (outcome.no_such_drive) throw py::index_error("list index out of range");
    }
    const auto end = core::after(start_time, core::Seconds{total_time});
    if (core::Clock::now() >= end) return std::nullopt;
    motion::wait_interruptibly(end);
    return end;
}

}  // namespace

py::object execute_motors_for_all_steps(Controller& c, const py::object& time_list_group) {
    if (c.link().gate().emergency_stop_active()) {
        say(c.self(), core::MessageKey::kEmergencyBlock);
        return py::int_(-1);
    }
    if (c.refuse_without_channel()) return py::int_(-1);
    const py::list path(time_list_group);  // a one-shot iterator is played as well
    // Every start of a step waits for its own moment at the same time as the
    // others, so the largest step sets the pool's size.
    std::size_t workers = 1;
    for (py::handle step : path) {
        const std::size_t fields = py::len(step);
        if (fields > 1) workers = std::max(workers, fields - 1);
    }
    std::vector<TaskOutcome> outcomes;
    auto pool = std::make_unique<core::StepPlanPool>(workers);
    std::optional<core::Clock::time_point> next_start;
    try {
        for (py::handle step : path) {
            // A step that kept to its time hands its end on as the next step's
            // start, so the microseconds of waking up do not add up along a path.
            const auto start = next_start.value_or(core::Clock::now());
            next_start = play_step(c, *pool, py::reinterpret_borrow<py::object>(step), start,
                                   outcomes);
        }
    } catch (...) {
        drain(pool);  // the starts already submitted still go out
        throw;
    }
    drain(pool);
    return py::int_(1);
}

}  // namespace velmora::servodeck
