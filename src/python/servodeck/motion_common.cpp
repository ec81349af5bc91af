/*
 * Helpers shared by the motion glue: reading the arm's remembered angles and refusing them when
 * one is unknown, turning a motor_id into a joint index, and sending one drive start. A start goes
 * either to a host's replaced position_mode, with the GIL held, or to the controller's link with
 * the GIL released. A stop reaches both ways through the gate's ticket: the host way checks it
 * before the call, the native way learns of it from the send's outcome. Cancelled starts are
 * reported through say_start_cancelled, which stays silent unless the gate asks for an
 * announcement.
 */
#include "python/servodeck/motion.hpp"

#include "core/arm/arm_constants.hpp"
#include "core/motion/motion_drive_start.hpp"
#include "core/motion/motion_wait.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
py::list motor_degrees(py::handle degree_list, py::handle ratios) {
    py::list degrees;
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const py::int_ index(i);
        // Python's own indexing is used, so a list shorter than six raises IndexError here.
        degrees.append(py::object(degree_list[index]) * py::object(ratios[index]));
    }
    return degrees;
}

core::LinearStepSettings linear_step_settings(py::handle self, py::object& ratios) {
    // ratios is handed back to the caller before the speed caps are read, so it is set even when
    // that read raises.
    ratios = self.attr("motor_ratios");
    const core::JointValues caps = joint_reals(self.attr("motors_max_linear_speed"));
    return {joint_reals(ratios), caps};
}

void raise_unknown_position(py::handle self) {
    // The message comes from the object's translation table and becomes the exception's only
    // argument.
    const py::object text = translate(self, key_text(core::MessageKey::kLastNoneRaise), py::dict());
    PyErr_SetObject(module_state().unknown_position_error.ptr(), text.ptr());
    throw py::error_already_set();
}

const py::object& known_position(py::handle self, const py::object& last) {
    if (!every_angle_known(last)) raise_unknown_position(self);
    return last;
}

py::object known_last_degrees(py::handle self) {
    const py::object last = self.attr("last_degrees");
    return known_position(self, last);
}

py::object start_of_point_to_point(py::handle self) {
    const py::object last = self.attr("last_degrees");
    if (!every_angle_known(last)) {
        // Unlike known_position, this reports the memory itself under the field "val" before it
        // raises.
        say_field(self, core::MessageKey::kLastNone, "val", last);
        raise_unknown_position(self);
    }
    return last;
}

std::size_t joint_index(py::handle motor_id) {
    // Accepts ints and objects with __index__ (True gives 1); a float raises TypeError here.
    PyObject* index = PyNumber_Index(motor_id.ptr());
    if (index == nullptr) throw py::error_already_set();
    const auto id = py::reinterpret_steal<py::int_>(index);
    // Only the six joints: a negative number must not wrap round to the last joint.
    if (id < py::int_(0) || id >= py::int_(core::kJointCount)) {
        // For example, -1 raises here instead of naming joint 5.
        throw py::index_error("list index out of range");
    }
    return id.cast<std::size_t>();
}

void send_start(Controller& c, const py::object& motor_id, const py::object& speed,
                const py::object& acc, const py::object& pulse_count, core::StopTicket ticket) {
    const std::size_t motor = joint_index(motor_id);
    const std::uint32_t address = joint_addresses(c.self())[motor];
    if (const py::object host = override_of(c.self(), Own::position_mode)) {
        // A start that a stop cancelled stays unsent, whoever would send it.
        if (c.link().gate().cancelled(ticket)) {
            say_start_cancelled(c, motor_id, ticket);
            return;
        }
        host(py::int_(address), py::int_(core::direction_of(motor)), speed, acc, pulse_count,
             py::int_(core::kPositionAbsolute), py::int_(core::kSyncImmediate));
        return;
    }
    const core::PositionCommand command =
        position_command(py::int_(core::direction_of(motor)), speed, acc, pulse_count,
                         py::int_(core::kPositionAbsolute), py::int_(core::kSyncImmediate));
    route_frames(c);
    const auto outcome =
        glue::without_gil([&] { return c.link().submit_position(address, command, ticket); });
    if (core::start_stopped(c.link().gate(), outcome, ticket)) {
        say_start_cancelled(c, motor_id, ticket);
    } else if (outcome == core::SendOutcome::NotAccepted) {
        // Reported with the zero-based joint, while a cancelled start is reported one-based.
        core::announce_start_not_accepted(c.link().sink(), static_cast<std::int64_t>(motor));
    }
}

core::StartSend host_position_mode(Controller& c) {
    // Only the raw pointer is captured: no reference to the object is held.
    return [self = c.self().ptr()](const core::DriveStart& start, std::uint32_t address) {
        const glue::HeldGil gil;
        const auto motor = static_cast<std::size_t>(start.motor_id);
        call_on(self, Own::position_mode,
                py::make_tuple(address, core::direction_of(motor), start.speed, start.acceleration,
                               start.pulse_count, core::kPositionAbsolute, core::kSyncImmediate));
    };
}

core::StartSend host_motor_start(Controller& c) {
    return [self = c.self().ptr()](const core::DriveStart& start, std::uint32_t) {
        const glue::HeldGil gil;
        call_on(
            self, Own::motor_start,
            py::make_tuple(start.motor_id, start.speed, start.acceleration, start.pulse_count, 0));
    };
}

void say_start_cancelled(Controller& c, const py::object& motor_id, core::StopTicket ticket) {
    if (!c.link().gate().announces_cancelled(ticket)) return;
    // idx is one-based: motor_id 0 is shown as 1.
    say_field(c.self(), core::MessageKey::kEmergencyMotorIgnore, "idx", motor_id + py::int_(1));
}

bool wait_interruptibly(Controller& c, core::Clock::time_point deadline, core::StopTicket ticket) {
    // The result is false when the gate cancels the ticket before the deadline, true once the
    // deadline passes.
    return glue::without_gil(
        [&] { return core::wait_until(c.link().pause(), c.link().gate(), deadline, ticket); });
}

}  // namespace velmora::servodeck
