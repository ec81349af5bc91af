// The step-plan executor's glue: the host's path unpacked into checked steps,
// and each row's start as the object says it is made.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/arm/arm_constants.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/motion/step_plan.hpp"
#include "core/motion/step_plan_executor.hpp"
#include "core/motion/step_plan_pool.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {
namespace {

constexpr std::size_t kRowFields = 4;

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
    core::DriveStart start;
    start.motor_id = static_cast<std::int64_t>(joint_index(fields[0]));
    start.speed = to_word(fields[1], "speed");
    start.pulse_count = static_cast<std::int64_t>(low_bits(fields[2], 32));
    start.delay = core::Seconds{to_real(fields[3])};
    return start;
}

// Every step and row of the path, checked before any drive is started: a
// malformed row, a step time or delay that cannot be waited, or a step with
// more rows than can wait side by side is refused with nothing sent.
std::vector<core::PlannedStep> unpack_path(const py::list& path) {
    std::vector<core::PlannedStep> steps;
    for (py::handle step : path) {
        core::PlannedStep planned;
        bool first = true;
        for (py::handle field : py::iter(step)) {
            if (std::exchange(first, false)) {
                planned.total_time = to_real(field);
                continue;
            }
            if (const auto fault = core::step_room_fault(planned)) throw py::value_error(*fault);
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

// Decided from the object before the path is played: the host's
// delayed_motor_start where it has replaced it, else our own wait and start
// towards the drive's motor_address of this moment, handed to the host's
// motor_start or position_mode where it has replaced one of them.
core::RowAction row_action(Controller& c, core::StopTicket ticket) {
    const py::handle self = c.self();
    if (override_of(self, Own::delayed_motor_start)) {
        return
            [self = self.ptr()](const core::DriveStart& start, core::Clock::time_point step_start) {
                const glue::HeldGil gil;
                call_on(self, Own::delayed_motor_start,
                        py::make_tuple(start.motor_id, start.speed, start.acceleration,
                                       start.pulse_count, start.delay.count(),
                                       core::seconds_of(step_start)));
                return core::StartOutcome::Sent;  // the host's own start says nothing of it
            };
    }
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(self);
    core::StartSend send;
    if (override_of(self, Own::motor_start)) {
        send = host_motor_start(c);
    } else if (override_of(self, Own::position_mode)) {
        send = host_position_mode(c);
    }
    return core::start_rows(c.link(), ticket, addresses, std::move(send));
}

// Plays the steps that `steps_of` gives, asked once the path was not refused, as
// execute_motors_for_all_steps does (under the ticket of the call it runs in).
template <class StepsOf>
bool play_steps(Controller& c, StepsOf&& steps_of, core::PathOutcomes& outcomes) {
    outcomes.clear();
    // Planned from here on: a stop raised from now cancels every start of the path.
    const core::FrameGate::CallScope call(c.link().gate());
    const core::StopTicket ticket = call.ticket();
    if (core::refused_during_stop(c.link())) return false;
    const auto steps = steps_of();
    // Every step has passed its checks; the first start would go out now.
    if (c.refuse_without_channel()) return false;
    const core::RowAction action = row_action(c, ticket);
    glue::without_gil([&] { core::play_step_path(steps, action, c.link().pause(), outcomes); });
    return true;
}

}  // namespace

bool play_path(Controller& c, const py::object& time_list_group, core::PathOutcomes& outcomes) {
    // A one-shot iterator is played as well.
    return play_steps(
        c, [&] { return unpack_path(py::list(time_list_group)); }, outcomes);
}

bool play_planned(Controller& c, std::span<const core::StepPlan> steps,
                  core::PathOutcomes& outcomes) {
    return play_steps(
        c, [&] { return core::planned_path(steps); }, outcomes);
}

py::object execute_motors_for_all_steps(Controller& c, const py::object& time_list_group) {
    core::PathOutcomes outcomes;
    return py::int_(play_path(c, time_list_group, outcomes) ? 1 : -1);
}

}  // namespace velmora::servodeck
