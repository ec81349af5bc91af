// The bus methods of MotorControl: frames as the host writes and reads them, and
// the single commands to one drive or the gripper.
#include "core/bus/frame_gate.hpp"
#include "core/protocol/drive_protocol.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/ports.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

bool write_messages(Controller& c, const py::object& address, const py::object& data,
                    const py::object& low_priority) {
    const auto priority = truthy(low_priority) ? core::Priority::Low : core::Priority::Normal;
    const core::Payload payload = to_payload(data);
    if (c.refuse_without_channel(payload[0], priority)) return false;
    const std::uint32_t id = to_identifier(address);
    c.port().follow();
    // A write never waits (the adapter queues the frame or says it cannot; a host's
    // wrapper takes the interpreter anyway), so it keeps the GIL: handing the GIL
    // on and taking it back for one frame would cost more than the frame itself,
    // and would make threads that write at once queue for it.
    // Inside a call of the controller's (a host's hook), the frame belongs to that call.
    const core::FrameGate::CallScope call(c.link().gate());
    const auto outcome = c.link().submit(id, payload, priority, call.ticket());
    if (outcome == core::SendOutcome::Refused) {
        // The data is shown as the caller gave it.
        say_field(c.self(), core::MessageKey::kEmergencyIgnore, "data", data);
    }
    return outcome == core::SendOutcome::Sent;
}

py::object read_messages(Controller& c) {
    // A channel this object never opened is none of its to read: the frames are another's.
    if (!c.channel_failure_text().is_none()) return py::none();
    return wrapper_read(c.self());
}

void speed_mode(Controller& c, const py::object& address, const py::object& direction,
                const py::object& speed, const py::object& acceleration,
                const py::object& sync_flag) {
    if (c.refuse_without_channel(core::fc::kSpeedMode)) return;
    const std::uint32_t id = to_identifier(address);
    const auto dir = to_byte(direction, "direction");
    const auto rpm = to_word(speed, "speed");
    const auto acc = to_byte(acceleration, "acceleration");
    const auto sync = to_byte(sync_flag, "sync_flag");
    route_frames(c);
    without_gil([&] { c.link().speed_mode(id, dir, rpm, acc, sync); });
}

void read_system_params(Controller& c, const py::object& address) {
    if (c.refuse_without_channel(core::fc::kSystemParamsQuery)) return;
    const std::uint32_t id = to_identifier(address);
    route_frames(c);
    without_gil([&] { c.link().read_system_params(id); });
}

void sync_motion(Controller& c, const py::object& address) {
    if (c.refuse_without_channel(core::fc::kSyncMotion)) return;
    const std::uint32_t id = to_identifier(address);
    route_frames(c);
    without_gil([&] { c.link().sync_motion(id); });
}

void gripper(Controller& c, bool on) {
    if (c.refuse_without_channel(core::fc::kGripper)) return;
    route_frames(c);
    without_gil([&] { c.link().gripper(on); });
}
void gripper_on(Controller& c) { gripper(c, true); }
void gripper_off(Controller& c) { gripper(c, false); }

void servo_gripper(Controller& c, const py::object& degree) {
    if (c.refuse_without_channel(core::fc::kServoGripper)) return;
    const auto degree_hex = static_cast<std::uint8_t>(low_bits(degree, 8));
    route_frames(c);
    without_gil([&] { c.link().servo_gripper(degree_hex); });
}

}  // namespace

core::PositionCommand position_command(const py::object& direction, const py::object& speed,
                                       const py::object& acceleration,
                                       const py::object& pulse_count,
                                       const py::object& position_mode_flag,
                                       const py::object& sync_flag) {
    return core::PositionCommand{
        to_byte(direction, "direction"),
        to_word(speed, "speed"),
        to_byte(acceleration, "acceleration"),
        static_cast<std::uint32_t>(low_bits(pulse_count, 32)),
        to_byte(position_mode_flag, "position_mode_flag"),
        to_byte(sync_flag, "sync_flag"),
    };
}

void position_mode(Controller& c, const py::object& address, const py::object& direction,
                   const py::object& speed, const py::object& acceleration,
                   const py::object& pulse_count, const py::object& position_mode_flag,
                   const py::object& sync_flag) {
    if (c.refuse_without_channel(core::fc::kPositionMode)) return;
    const std::uint32_t id = to_identifier(address);
    const core::PositionCommand command = position_command(
        direction, speed, acceleration, pulse_count, position_mode_flag, sync_flag);
    route_frames(c);
    const core::FrameGate::CallScope call(c.link().gate());
    without_gil([&] { c.link().position_mode(id, command, call.ticket()); });
}

void bind_bus(ControllerClass& cls) {
    using py::arg;
    cls.def("WriteMessages", method<&write_messages>, docs::kWriteMessages, arg("address"),
            arg("data"), arg("low_priority") = false);
    cls.def("ReadMessages", method<&read_messages>, docs::kReadMessages);
    cls.def("speed_mode", method<&speed_mode>, docs::kSpeedMode, arg("address"), arg("direction"),
            arg("speed"), arg("acceleration"), arg("sync_flag") = 0);
    cls.def("position_mode", method<&position_mode>, docs::kPositionMode, arg("address"),
            arg("direction"), arg("speed"), arg("acceleration"), arg("pulse_count"),
            arg("position_mode_flag"), arg("sync_flag") = 0);
    cls.def("read_system_params", method<&read_system_params>, docs::kReadSystemParams,
            arg("address"));
    cls.def("sync_motion", method<&sync_motion>, docs::kSyncMotion, arg("address"));
    cls.def("gripper_on", method<&gripper_on>, docs::kGripperOn);
    cls.def("gripper_off", method<&gripper_off>, docs::kGripperOff);
    cls.def("servo_gripper", method<&servo_gripper>, docs::kServoGripper, arg("degree"));
}

}  // namespace velmora::servodeck
