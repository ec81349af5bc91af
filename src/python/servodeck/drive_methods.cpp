/*
 * Implements the drive and bus methods of MotorControl on a Controller. Most follow one order:
 * refuse when there is no channel, check the Python arguments and read addresses and ratios from
 * self, route frames, then run the core call inside without_gil. This order means every Python
 * access happens while the GIL is held, and a bad argument raises before the bus is touched. Where
 * a host has replaced enable_motors, read_motor_angles or emergency_stop, override_of finds the
 * replacement and it runs instead. The attributes last_degrees and free_mode on self carry the
 * arm's state between calls.
 */
#include "python/servodeck/drive_methods.hpp"

#include "core/arm/arm_constants.hpp"
#include "core/drive/homing.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/drive/zero_parameters.hpp"
#include "core/messages/system_texts.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/ports.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

// None stays None; otherwise each value becomes a Python float in a new list.
py::object angles_or_none(const std::optional<core::JointValues>& angles) {
    if (!angles) return py::none();
    py::list list;
    for (double a : *angles) list.append(a);
    return list;
}

// A reading of six joint degrees as motor degrees, through the object's
// motor_ratios and the host's own arithmetic.
py::list motor_degrees_of(py::handle self, const py::object& joint_degrees) {
    return motion::motor_degrees(joint_degrees, self.attr("motor_ratios"));
}

}  // namespace

void enable_motors(Controller& c, const py::object& enable) {
    if (c.refuse_without_channel()) return;
    // truthy may run a Python __bool__, so it is evaluated before the GIL is released.
    const bool on = truthy(enable);
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    without_gil([&] { core::enable_motors(c.link(), on, addresses); });
}

void enable_motors_of(Controller& c, bool enable) {
    // A host's replacement receives a Python bool, just as a call to self.enable_motors(enable)
    // would pass it.
    if (const py::object host = override_of(c.self(), Own::enable_motors)) {
        host(py::bool_(enable));
        return;
    }
    enable_motors(c, py::bool_(enable));
}

py::object read_motor_angles(Controller& c, const py::object& timeout) {
    if (c.refuse_without_channel()) return py::none();
    // py::float_ accepts an int or a float, so 0.05 gives a 0.05 second reply window; any other
    // type raises before the bus is touched.
    const core::Seconds window{py::float_(timeout).cast<double>()};
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    const core::JointRatios ratios = joint_ratios(c.self());
    return angles_or_none(
        without_gil([&] { return core::read_motor_angles(c.link(), window, addresses, ratios); }));
}

py::object read_motor_angles_of(Controller& c) {
    if (const py::object host = override_of(c.self(), Own::read_motor_angles)) return host();
    // The default window is passed as a Python float, so it goes through the same conversion as a
    // caller's timeout.
    return read_motor_angles(c, py::float_(kDefaultReadTimeout.count()));
}

py::object read_motor_angles_old(Controller& c) {
    // On refusal this gives a list of six None, where read_motor_angles gives a single None.
    if (c.refuse_without_channel())
        return py::list(
            py::make_tuple(py::none(), py::none(), py::none(), py::none(), py::none(), py::none()));
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    const core::JointRatios ratios = joint_ratios(c.self());
    return to_python(
        without_gil([&] { return core::read_motor_angles_old(c.link(), addresses, ratios); }));
}

bool remember_reading(Controller& c) {
    if (c.refuse_without_channel()) return false;
    py::object joint_degrees;
    // A host's read_motor_angles is used exactly as it returns, either None or a list of joint
    // degrees.
    if (const py::object host = override_of(c.self(), Own::read_motor_angles)) {
        joint_degrees = host();
    } else {
        route_frames(c);
        const core::JointAddresses addresses = joint_addresses(c.self());
        const core::JointRatios ratios = joint_ratios(c.self());
        const core::AnglesReading reading = without_gil([&] {
            return core::read_joint_angles(c.link(), kDefaultReadTimeout, addresses, ratios);
        });
        // A reading that was never asked for would otherwise pass in silence.
        if (reading.failure == core::ReadFailure::QueryNotSent) {
            core::say(c.link().sink(), core::Text::kReadingNotTaken);
        }
        joint_degrees = angles_or_none(reading.angles);
    }
    // With no reading, last_degrees keeps its old value, and the caller learns this from the false
    // result.
    if (joint_degrees.is_none()) return false;
    // last_degrees is stored in motor degrees, converted through motor_ratios.
    c.self().attr("last_degrees") = motor_degrees_of(c.self(), joint_degrees);
    return true;
}

void set_free_mode(Controller& c, const py::object& enable) {
    const py::handle self = c.self();
    // The stop refusal is checked before the channel, so during a stop the call returns before the
    // channel check is reached.
    if (core::refused_during_stop(c.link())) return;
    if (c.refuse_without_channel()) return;
    // equal is Python ==, so True and 1.0 match 1; any value other than 0 or 1 changes nothing.
    if (enable.equal(py::int_(1))) {
        self.attr("free_mode") = py::bool_(true);
        // free_mode is set before the drives are disabled, so it already reads true while the
        // drives let go.
        enable_motors_of(c, false);
    } else if (enable.equal(py::int_(0))) {
        self.attr("free_mode") = py::bool_(false);
        enable_motors_of(c, true);
        // The drives are enabled before the reading is taken, and its result is not checked: a
        // failed reading leaves last_degrees as it was.
        remember_reading(c);
    }
}

py::object convert_motor_angles(const py::object& q_list) {
    py::tuple mapped(core::kJointCount);
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const py::int_ offset(core::kAngleMapOffsets[i]);
        const py::object q = q_list[py::int_(i)];
        // The arithmetic runs on Python objects, so int input stays int; with an offset of 90 on a
        // negated joint, q = 30 maps to 60.
        mapped[i] = core::kAngleMapNegated[i] ? offset - q : offset + q;
    }
    return mapped;
}

bool write_messages(Controller& c, const py::object& address, const py::object& data,
                    const py::object& low_priority) {
    if (c.refuse_without_channel()) return false;
    const auto priority = truthy(low_priority) ? core::Priority::Low : core::Priority::Normal;
    // All three arguments are converted before follow() or any send, so a bad address or payload
    // raises with nothing sent.
    const std::uint32_t id = to_identifier(address);
    const core::Payload payload = to_payload(data);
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
    // Both Refused and any other outcome that is not Sent give False.
    return outcome == core::SendOutcome::Sent;
}

py::object read_messages(Controller& c) {
    // A channel this object never opened is none of its to read: the frames are another's.
    if (!c.channel_failure_text().is_none()) return py::none();
    return wrapper_read(c.self());
}

py::object read_zero_parameters(Controller& c, const py::object& address,
                                const py::object& output) {
    if (c.refuse_without_channel()) return py::none();
    const std::uint32_t id = to_identifier(address);
    route_frames(c);
    const auto parameters = without_gil([&] { return core::read_zero_parameters(c.link(), id); });
    // When no parameters come back the method returns None and prints nothing, whatever output
    // says.
    if (!parameters) return py::none();
    if (truthy(output)) core::announce_zero_parameters(c.link().sink(), *parameters);
    return py::int_(core::big_endian_value(parameters->collision_current));
}

void trigger_home(Controller& c, const py::object& address, const py::object& home_mode,
                  const py::object& sync_flag) {
    if (c.refuse_without_channel()) return;
    const std::uint32_t id = to_identifier(address);
    const auto mode = to_byte(home_mode, "home_mode");
    const auto sync = to_byte(sync_flag, "sync_flag");
    route_frames(c);
    without_gil([&] { core::trigger_home(c.link(), id, mode, sync); });
}

bool check_home_status(Controller& c, const py::object& address) {
    if (c.refuse_without_channel()) return false;
    const std::uint32_t id = to_identifier(address);
    route_frames(c);
    return without_gil([&] { return core::check_home_status(c.link(), id); });
}

py::object sequential_home_all(Controller& c) {
    if (c.refuse_without_channel()) return py::bool_(false);
    // The limit is read from the module global on every call, so changing it from Python affects
    // the next homing; a value that is not a number raises before the bus is touched.
    const core::Seconds limit{py::float_(module_global(kHomingLimitGlobal)).cast<double>()};
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    HomingStepsOfObject steps(c);
    const auto homed =
        without_gil([&] { return core::sequential_home_all(c.link(), limit, addresses, steps); });
    // None stays distinct from a false outcome.
    if (!homed) return py::none();
    return py::bool_(*homed);
}

core::PositionCommand position_command(const py::object& direction, const py::object& speed,
                                       const py::object& acceleration,
                                       const py::object& pulse_count,
                                       const py::object& position_mode_flag,
                                       const py::object& sync_flag) {
    // pulse_count is the one field that is not range-checked: its low 32 bits are kept, so -1
    // becomes 4294967295 and 2**32 + 5 becomes 5.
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
    if (c.refuse_without_channel()) return;
    const std::uint32_t id = to_identifier(address);
    const core::PositionCommand command = position_command(
        direction, speed, acceleration, pulse_count, position_mode_flag, sync_flag);
    route_frames(c);
    // The ticket ties the position frames to this call, as in write_messages.
    const core::FrameGate::CallScope call(c.link().gate());
    without_gil([&] { c.link().position_mode(id, command, call.ticket()); });
}

void emergency_stop(Controller& c, const py::object& sync_flag) {
    if (c.refuse_without_channel()) return;
    const auto sync = to_byte(sync_flag, "sync_flag");
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    without_gil([&] { core::emergency_stop(c.link(), sync, addresses); });
}

namespace {

// The object as the stop sees it; the stop runs with the GIL held and lets it
// go for its waits, which may wait for a host's write that needs it.
class StopOfObject final : public core::StopHost {
public:
    explicit StopOfObject(Controller& c) : c_(c) {}
    // Returns false when the object has no channel; otherwise it routes frames so the stop can
    // reach the bus.
    bool reach_bus() override {
        if (c_.refuse_without_channel()) return false;
        route_frames(c_);
        return true;
    }
    // Returns true exactly when a host emergency_stop was found and called.
    bool host_stop() override {
        const py::object host = override_of(c_.self(), Own::emergency_stop);
        if (host) host();
        return static_cast<bool>(host);
    }
    core::JointAddresses addresses() override { return joint_addresses(c_.self()); }
    void remember_reading() override { servodeck::remember_reading(c_); }
    void blocking(const std::function<void()>& work) override { without_gil(work); }

private:
    Controller& c_;
};

}  // namespace

void set_emergency_stop(Controller& c, const py::object& active) {
    // The raw value is stored on the controller before truthy runs and before the core acts on it.
    c.set_emergency_value(active);
    StopOfObject host(c);
    core::set_emergency_stop(c.link(), truthy(active), host);
}

}  // namespace velmora::servodeck
