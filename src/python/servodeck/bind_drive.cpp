// The drive methods of MotorControl: enable, stop, read-back, free mode, homing
// and zero parameters, each with the object's motor_address and motor_ratios of the moment.
#include "python/servodeck/drive_methods.hpp"

#include "core/arm/arm_constants.hpp"
#include "core/drive/arm_memory.hpp"
#include "core/drive/free_mode.hpp"
#include "core/drive/homing.hpp"
#include "core/drive/safety_commands.hpp"
#include "core/drive/zero_parameters.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/arm_config.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/ports.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {
namespace {

// Turns an optional reading into a Python list of floats, or None when the core read gave nothing;
// read_motor_angles and remember_reading both return through it, so a missing reading looks the
// same to their callers.
py::object angles_or_none(const std::optional<core::JointValues>& angles) {
    if (!angles) return py::none();
    py::list list;
    for (double a : *angles) list.append(a);
    return list;
}

// The homing steps of sequential_home_all: the object's trigger_home and
// check_home_status where the host has replaced them, our own otherwise.
// Made in the caller's thread; the steps run without the GIL.
class HomingStepsOfObject final : public core::HomingSteps {
public:
    HomingStepsOfObject(Controller& c);
    // The homing steps run without the GIL, so it is taken back here before the controller is
    // asked whether its channel can be used.
    bool reach_bus() override {
        const glue::HeldGil gil;
        return !c_.refuse_without_channel();
    }
    bool trigger(std::uint32_t address, std::uint8_t home_mode) override;
    std::optional<bool> poll(std::uint32_t address) override;

private:
    Controller& c_;
    py::handle self_;
    core::LinkHomingSteps own_;
    // Both flags are looked up once, when the steps are made in the caller's thread, so the
    // GIL-free steps need no lookup per motor; a replacement installed on the object after this is
    // not seen by a homing run already under way.
    bool host_trigger_;
    bool host_poll_;
};

HomingStepsOfObject::HomingStepsOfObject(Controller& c)
    : c_(c),
      self_(c.self()),
      own_(c.link()),
      host_trigger_(static_cast<bool>(override_of(c.self(), Own::trigger_home))),
      host_poll_(static_cast<bool>(override_of(c.self(), Own::check_home_status))) {}

bool HomingStepsOfObject::trigger(std::uint32_t address, std::uint8_t home_mode) {
    if (!host_trigger_) return own_.trigger(address, home_mode);
    // The host's command says nothing of whether it went out.
    const glue::HeldGil gil;
    // The host's trigger_home receives the address and mode as Python ints, positionally.
    call_on(self_, Own::trigger_home, py::make_tuple(py::int_(address), py::int_(home_mode)));
    return true;
}

std::optional<bool> HomingStepsOfObject::poll(std::uint32_t address) {
    if (!host_poll_) return own_.poll(address);
    const glue::HeldGil gil;
    // Whatever the host's check_home_status returns is judged by truthiness, so this path always
    // yields a value and never the empty answer that the own poll may give.
    return truthy(call_on(self_, Own::check_home_status, py::make_tuple(py::int_(address))));
}

// Free mode's steps on the object: its enable_motors and read_motor_angles
// where the host has replaced them, our own otherwise.
class FreeModeOfObject final : public core::FreeModeSteps {
public:
    // The enable object is held by reference: it must outlive the steps, as it does in
    // set_free_mode, where both live on the same stack frame.
    FreeModeOfObject(Controller& c, const py::object& enable) : c_(c), enable_(enable) {}
    // Unlike the homing steps, this takes no GIL of its own.
    bool reach_bus() override { return !c_.refuse_without_channel(); }
    // By Python's numeric equality: True and 1.0 enter, False and 0.0 leave.
    core::FreeModeRequest request() override {
        // A value equal to neither, such as 2 or None, gives Neither.
        if (enable_.equal(py::int_(1))) return core::FreeModeRequest::Enter;
        if (enable_.equal(py::int_(0))) return core::FreeModeRequest::Leave;
        return core::FreeModeRequest::Neither;
    }
    // The object's free_mode attribute always becomes a real bool, whatever the request was spelt
    // as.
    void set_free_mode(bool free) override { c_.self().attr("free_mode") = py::bool_(free); }
    // Going through enable_motors_of means a host's replacement of enable_motors is honoured here
    // too.
    void enable(bool on) override { enable_motors_of(c_, on); }
    bool remember_reading() override { return servodeck::remember_reading(c_); }
    void forget_position() override { servodeck::forget_position(c_); }

private:
    Controller& c_;
    const py::object& enable_;
};

}  // namespace

// Addresses are read from the object before the GIL is let go, since reading its attributes needs
// the GIL; only the bus work itself runs without it.
void enable_motors(Controller& c, const py::object& enable) {
    if (c.refuse_without_channel(core::fc::kEnable)) return;
    const bool on = truthy(enable);
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    without_gil([&] { core::enable_motors(c.link(), on, addresses); });
}

// A host's replacement is handed a Python bool, not the caller's original object.
void enable_motors_of(Controller& c, bool enable) {
    if (const py::object host = override_of(c.self(), Own::enable_motors)) {
        host(py::bool_(enable));
        return;
    }
    enable_motors(c, py::bool_(enable));
}

// The timeout is converted with Python's float(), so a value it refuses raises before any frame is
// routed; the position query goes out at low priority.
py::object read_motor_angles(Controller& c, const py::object& timeout) {
    if (c.refuse_without_channel(core::fc::kPositionQuery, core::Priority::Low)) return py::none();
    const core::Seconds window{py::float_(timeout).cast<double>()};
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    const core::JointRatios ratios = joint_ratios(c.self());
    return angles_or_none(
        without_gil([&] { return core::read_motor_angles(c.link(), window, addresses, ratios); }));
}

// A host's read_motor_angles is called with no arguments, so it gets no timeout; the own path uses
// the default one.
py::object read_motor_angles_of(Controller& c) {
    if (const py::object host = override_of(c.self(), Own::read_motor_angles)) return host();
    return read_motor_angles(c, py::float_(core::kDefaultReadTimeout.count()));
}

// A refused call still returns six entries, all None, so callers that index the result keep
// working.
py::object read_motor_angles_old(Controller& c) {
    if (c.refuse_without_channel())
        return py::list(
            py::make_tuple(py::none(), py::none(), py::none(), py::none(), py::none(), py::none()));
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    const core::JointRatios ratios = joint_ratios(c.self());
    return to_python(
        without_gil([&] { return core::read_motor_angles_old(c.link(), addresses, ratios); }));
}

// None, or any entry that is None, counts as unknown; an empty sequence counts as known.
bool every_angle_known(const py::object& degrees) {
    if (degrees.is_none()) return false;
    for (py::handle angle : degrees) {
        if (angle.is_none()) return false;
    }
    return true;
}

// last_degrees is written only when every angle came back; on a partial or missing reading it is
// left as it was and false is returned, so the caller decides whether to forget.
bool remember_reading(Controller& c) {
    if (c.refuse_without_channel()) return false;
    py::object joint_degrees;
    if (const py::object host = override_of(c.self(), Own::read_motor_angles)) {
        joint_degrees = host();
    } else {
        route_frames(c);
        const core::JointAddresses addresses = joint_addresses(c.self());
        const core::JointRatios ratios = joint_ratios(c.self());
        joint_degrees = angles_or_none(without_gil([&] {
            return core::read_back_for_memory(c.link(), core::kDefaultReadTimeout, addresses,
                                              ratios);
        }));
    }
    if (!every_angle_known(joint_degrees)) return false;
    // Motor degrees by the host's own arithmetic, through the object's motor_ratios.
    c.self().attr("last_degrees") = motor_degrees(joint_degrees, c.self().attr("motor_ratios"));
    return true;
}

// The kJointCount Nones are exactly what every_angle_known rejects, so a forgotten position can
// never pass as a known one.
void forget_position(Controller& c) {
    py::list unknown;
    for (std::size_t i = 0; i < core::kJointCount; ++i) unknown.append(py::none());
    c.self().attr("last_degrees") = unknown;
}

// Adapts remember_reading and forget_position to the core's memory interface, with the link's sink
// for whatever the core reports.
bool read_back_or_forget(Controller& c) {
    struct MemoryOfObject final : core::ArmMemory {
        explicit MemoryOfObject(Controller& c) : c(c) {}
        bool remember_reading() override { return servodeck::remember_reading(c); }
        void forget_position() override { servodeck::forget_position(c); }
        Controller& c;
    } memory(c);
    return core::read_back_or_forget(c.link().sink(), memory);
}

// The steps hold enable by reference, so they must not outlive this call.
void set_free_mode(Controller& c, const py::object& enable) {
    FreeModeOfObject steps(c, enable);
    // A caller that leaves free mode counts on the arm being known from then on.
    if (!core::set_free_mode(c.link(), steps)) raise_unknown_position(c.self());
}

// Each joint is mapped with Python's own arithmetic on the caller's values, for example a negated
// joint with an offset of 90 turns 30 into 60; fewer than kJointCount entries in q_list raises on
// indexing, and the result is a tuple.
py::object convert_motor_angles(Controller&, const py::object& q_list) {
    py::tuple mapped(core::kJointCount);
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const py::int_ offset(core::kAngleMapOffsets[i]);
        const py::object q = q_list[py::int_(i)];
        mapped[i] = core::kAngleMapNegated[i] ? offset - q : offset + q;
    }
    return mapped;
}

// Returns the collision current read as a big-endian integer, or None when refused or when nothing
// came back; output only decides whether the parameters are also announced.
py::object read_zero_parameters(Controller& c, const py::object& address,
                                const py::object& output) {
    if (c.refuse_without_channel(core::fc::kZeroParametersQuery)) return py::none();
    const std::uint32_t id = to_identifier(address);
    route_frames(c);
    const auto parameters = without_gil([&] { return core::read_zero_parameters(c.link(), id); });
    if (!parameters) return py::none();
    if (truthy(output)) core::announce_zero_parameters(c.link().sink(), *parameters);
    return py::int_(core::big_endian_value(parameters->collision_current));
}

// The argument conversions may raise, so a bad home_mode or sync_flag is reported even when no
// channel is open.
void trigger_home(Controller& c, const py::object& address, const py::object& home_mode,
                  const py::object& sync_flag) {
    // The command's own checks come first, the stop's before all (the core asks
    // again, for a stop raised since); the bus is needed only after them.
    if (core::refused_during_stop(c.link())) return;
    const std::uint32_t id = to_identifier(address);
    const auto mode = to_byte(home_mode, "home_mode");
    const auto sync = to_byte(sync_flag, "sync_flag");
    if (c.refuse_without_channel()) return;
    route_frames(c);
    without_gil([&] { core::trigger_home(c.link(), id, mode, sync); });
}

// A refused check answers false, the same as a motor not yet homed.
bool check_home_status(Controller& c, const py::object& address) {
    if (c.refuse_without_channel(core::fc::kHomingStatusQuery)) return false;
    const std::uint32_t id = to_identifier(address);
    route_frames(c);
    return without_gil([&] { return core::check_home_status(c.link(), id); });
}

// The time limit is read from a module global on every call, so a script can change it between
// runs; None means the core gave no verdict, otherwise the verdict is returned as a bool.
py::object sequential_home_all(Controller& c) {
    const core::Seconds limit{py::float_(module_global(kHomingLimitGlobal)).cast<double>()};
    route_frames(c);
    const core::JointAddresses addresses = joint_addresses(c.self());
    HomingStepsOfObject steps(c);
    const auto homed =
        without_gil([&] { return core::sequential_home_all(c.link(), limit, addresses, steps); });
    if (!homed) return py::none();
    return py::bool_(*homed);
}

// Here the channel is checked before sync_flag is converted, so with no channel a bad sync_flag is
// not reported.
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
    bool reach_bus() override {
        if (c_.refuse_without_channel()) return false;
        route_frames(c_);
        return true;
    }
    // Reports whether a host replacement existed and was called; when it was, its return value is
    // ignored.
    bool host_stop() override {
        const py::object host = override_of(c_.self(), Own::emergency_stop);
        if (host) host();
        return static_cast<bool>(host);
    }
    core::JointAddresses addresses() override { return joint_addresses(c_.self()); }
    bool remember_reading() override {
        // A controller whose channel never opened has moved nothing: its memory stands.
        return servodeck::remember_reading(c_) || !c_.channel_failure_text().is_none();
    }
    void forget_position() override { servodeck::forget_position(c_); }
    // Waits are run through without_gil, so a host's write that needs the GIL can finish while the
    // stop waits.
    void blocking(const std::function<void()>& work) override { without_gil(work); }

private:
    Controller& c_;
};

}  // namespace

// The value is stored as given before the stop runs, so emergency_stop_active reads back the
// caller's own object rather than its truthiness.
void set_emergency_stop(Controller& c, const py::object& active) {
    c.set_emergency_value(active);
    StopOfObject host(c);
    core::set_emergency_stop(c.link(), truthy(active), host);
}

// The defaults given here appear in each method's signature: enable is true for enable_motors but
// the int 1 for set_free_mode, and read_zero_parameters addresses the first motor.
void bind_drive(ControllerClass& cls) {
    using py::arg;
    cls.def("enable_motors", method<&enable_motors>, docs::kEnableMotors, arg("enable") = true);
    cls.def("emergency_stop", method<&emergency_stop>, docs::kEmergencyStop, arg("sync_flag") = 0);
    cls.def("set_emergency_stop", method<&set_emergency_stop>, docs::kSetEmergencyStop,
            arg("active") = true);
    cls.def("read_motor_angles", method<&read_motor_angles>, docs::kReadMotorAngles,
            arg("timeout") = core::kDefaultReadTimeout.count());
    cls.def("read_motor_angles_old", method<&read_motor_angles_old>, docs::kReadMotorAnglesOld);
    cls.def("set_free_mode", method<&set_free_mode>, docs::kSetFreeMode, arg("enable") = 1);
    cls.def("convert_motor_angles", method<&convert_motor_angles>, docs::kConvertMotorAngles,
            arg("q_list"));
    cls.def("read_zero_parameters", method<&read_zero_parameters>, docs::kReadZeroParameters,
            arg("address") = core::kMotorAddress[0], arg("output") = true);
    cls.def("trigger_home", method<&trigger_home>, docs::kTriggerHome, arg("address"),
            arg("home_mode"), arg("sync_flag") = 0);
    cls.def("check_home_status", method<&check_home_status>, docs::kCheckHomeStatus,
            arg("address"));
    cls.def("sequential_home_all", method<&sequential_home_all>, docs::kSequentialHomeAll);
}

}  // namespace velmora::servodeck
