// MotorControl as Python sees it: method names, arguments and defaults, results.
// Each method converts its arguments, runs the core with the GIL released and
// converts the result back.
#include "servodeck_bindings.hpp"

#include <optional>

#include "arm_constants.hpp"
#include "homing.hpp"
#include "readback.hpp"
#include "safety_commands.hpp"
#include "servodeck_construct.hpp"
#include "servodeck_controller.hpp"
#include "servodeck_convert.hpp"
#include "servodeck_messages.hpp"
#include "servodeck_module_state.hpp"
#include "zero_parameters.hpp"

namespace velmora::servodeck {
namespace {

using core::MessageKey;

constexpr const char* kClassDoc = "\n    电机控制类\n    ";
constexpr const char* kDefaultLanguage = "zh";
constexpr double kDefaultReadTimeout = 0.05;
constexpr const char* kHomingLimitGlobal = "_homing_time_limit";

template <typename F>
auto without_gil(F&& f) {
    py::gil_scoped_release nogil;
    return f();
}

py::object angles_or_none(const std::optional<core::JointAngles>& angles) {
    if (!angles) return py::none();
    py::list list;
    for (double a : *angles) list.append(a);
    return list;
}

void set_free_mode(Controller& c, const py::object& enable) {
    const py::handle self = c.self();
    if (c.link().gate().emergency_stop_active()) {
        say(self, MessageKey::kEmergencyBlock);
        return;
    }
    if (enable.equal(py::int_(1))) {
        self.attr("free_mode") = py::bool_(true);
        without_gil([&] { core::enable_motors(c.link(), false); });
    } else if (enable.equal(py::int_(0))) {
        self.attr("free_mode") = py::bool_(false);
        without_gil([&] { core::enable_motors(c.link(), true); });
        const py::object joint_degrees = self.attr("read_motor_angles")();
        py::list motor_degrees;
        for (std::size_t i = 0; i < core::kJointCount; ++i) {
            const py::object joint = joint_degrees[py::int_(i)];
            motor_degrees.append(joint * py::int_(core::kMotorRatios[i]));
        }
        self.attr("last_degrees") = motor_degrees;
    }
}

py::object convert_motor_angles(const py::object& q_list) {
    py::tuple mapped(core::kJointCount);
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const py::int_ offset(core::kAngleMapOffsets[i]);
        const py::object q = q_list[py::int_(i)];
        mapped[i] = core::kAngleMapNegated[i] ? offset - q : offset + q;
    }
    return mapped;
}

bool write_messages(Controller& c, const py::object& address, const py::object& data,
                    const py::object& low_priority) {
    const auto priority = truthy(low_priority) ? core::Priority::Low : core::Priority::Normal;
    const std::uint32_t id = to_identifier(address);
    const core::Payload payload = to_payload(data);
    const auto outcome = without_gil([&] { return c.link().submit(id, payload, priority); });
    if (outcome == core::SendOutcome::Refused) {
        py::dict kwargs;
        kwargs["data"] = data;  // shown as the caller gave it
        print_line(translate(c.self(), py::str("emergency_ignore"), kwargs));
    }
    return outcome == core::SendOutcome::Sent;
}

py::object read_messages(Controller& c) {
    const py::handle self = c.self();
    const py::object result = self.attr("m_objPCANBasic").attr("Read")(self.attr("PcanHandle"));
    const py::object status = result[py::int_(0)];
    if (status.equal(module_global("PCAN_ERROR_OK"))) return result[py::int_(1)];
    return py::none();
}

py::object read_zero_parameters(Controller& c, const py::object& address,
                                const py::object& output) {
    const std::uint32_t id = to_identifier(address);
    const auto parameters = without_gil([&] { return core::read_zero_parameters(c.link(), id); });
    if (!parameters) return py::none();
    if (truthy(output)) core::announce_zero_parameters(c.link().sink(), *parameters);
    return py::int_(core::big_endian_value(parameters->collision_current));
}

py::object sequential_home_all(Controller& c) {
    const core::Seconds limit{py::float_(module_global(kHomingLimitGlobal)).cast<double>()};
    const auto homed = without_gil([&] { return core::sequential_home_all(c.link(), limit); });
    if (!homed) return py::none();
    return py::bool_(*homed);
}

void position_mode(Controller& c, const py::object& address, const py::object& direction,
                   const py::object& speed, const py::object& acceleration,
                   const py::object& pulse_count, const py::object& position_mode_flag,
                   const py::object& sync_flag) {
    const std::uint32_t id = to_identifier(address);
    const core::PositionCommand command{
        to_byte(direction, "direction"),
        to_word(speed, "speed"),
        to_byte(acceleration, "acceleration"),
        static_cast<std::uint32_t>(low_bits(pulse_count, 32)),
        to_byte(position_mode_flag, "position_mode_flag"),
        to_byte(sync_flag, "sync_flag"),
    };
    without_gil([&] { c.link().position_mode(id, command); });
}

void set_emergency_stop(Controller& c, const py::object& active) {
    c.set_emergency_value(active);
    const bool raise = truthy(active);
    without_gil([&] { core::set_emergency_stop(c.link(), raise); });
}

}  // namespace

void bind_motor_control(py::module_& m) {
    using py::arg;
    py::class_<Controller> cls(m, "MotorControl", kClassDoc, py::dynamic_attr());
    cls.attr("lang") = kDefaultLanguage;

    cls.def("set_language", [](py::object self, const py::object& lang_code) {
        if (module_global("_core_translations").contains(lang_code)) self.attr("lang") = lang_code;
    }, arg("lang_code"));
    cls.def("_t", [](py::object self, const py::object& key, const py::kwargs& kwargs) {
        return translate(self, key, kwargs);
    }, arg("key"));
    cls.def("__init__", &construct_motor_control, py::detail::is_new_style_constructor(),
            arg("usb_id") = 1, arg("use_robodk") = false);
    cls.def("set_emergency_stop", &set_emergency_stop, arg("active") = true);
    cls.def("closeCAN", [](Controller& c) {
        if (c.release_channel()) c.self().attr("initialized") = py::bool_(false);
    });
    cls.def("convert_motor_angles", [](Controller&, const py::object& q_list) {
        return convert_motor_angles(q_list);
    }, "DH模型逆解角度转为电机运动角度", arg("q_list"));
    cls.def("WriteMessages", &write_messages,
            arg("address"), arg("data"), arg("low_priority") = false);
    cls.def("ReadMessages", &read_messages);
    cls.def("speed_mode", [](Controller& c, const py::object& address, const py::object& direction,
                             const py::object& speed, const py::object& acceleration,
                             const py::object& sync_flag) {
        const std::uint32_t id = to_identifier(address);
        const auto dir = to_byte(direction, "direction");
        const auto rpm = to_word(speed, "speed");
        const auto acc = to_byte(acceleration, "acceleration");
        const auto sync = to_byte(sync_flag, "sync_flag");
        without_gil([&] { c.link().speed_mode(id, dir, rpm, acc, sync); });
    }, arg("address"), arg("direction"), arg("speed"), arg("acceleration"), arg("sync_flag") = 0);
    cls.def("position_mode", &position_mode, arg("address"), arg("direction"), arg("speed"),
            arg("acceleration"), arg("pulse_count"), arg("position_mode_flag"),
            arg("sync_flag") = 0);
    cls.def("read_zero_parameters", &read_zero_parameters,
            arg("address") = core::kMotorAddress[0], arg("output") = true);
    cls.def("trigger_home", [](Controller& c, const py::object& address,
                               const py::object& home_mode, const py::object& sync_flag) {
        const std::uint32_t id = to_identifier(address);
        const auto mode = to_byte(home_mode, "home_mode");
        const auto sync = to_byte(sync_flag, "sync_flag");
        without_gil([&] { core::trigger_home(c.link(), id, mode, sync); });
    }, "触发回零", arg("address"), arg("home_mode"), arg("sync_flag") = 0);
    cls.def("read_system_params", [](Controller& c, const py::object& address) {
        const std::uint32_t id = to_identifier(address);
        without_gil([&] { c.link().read_system_params(id); });
    }, arg("address"));
    cls.def("emergency_stop", [](Controller& c, const py::object& sync_flag) {
        const auto sync = to_byte(sync_flag, "sync_flag");
        without_gil([&] { core::emergency_stop(c.link(), sync); });
    }, arg("sync_flag") = 0);
    cls.def("sync_motion", [](Controller& c, const py::object& address) {
        const std::uint32_t id = to_identifier(address);
        without_gil([&] { c.link().sync_motion(id); });
    }, arg("address"));
    cls.def("gripper_on", [](Controller& c) { without_gil([&] { c.link().gripper(true); }); });
    cls.def("gripper_off", [](Controller& c) { without_gil([&] { c.link().gripper(false); }); });
    cls.def("servo_gripper", [](Controller& c, const py::object& degree) {
        const auto degree_hex = static_cast<std::uint8_t>(low_bits(degree, 8));
        without_gil([&] { c.link().servo_gripper(degree_hex); });
    }, arg("degree"));
    cls.def("enable_motors", [](Controller& c, const py::object& enable) {
        const bool on = truthy(enable);
        without_gil([&] { core::enable_motors(c.link(), on); });
    }, arg("enable") = true);
    cls.def("read_motor_angles", [](Controller& c, const py::object& timeout) {
        const core::Seconds window{py::float_(timeout).cast<double>()};
        return angles_or_none(without_gil([&] { return core::read_motor_angles(c.link(), window); }));
    }, arg("timeout") = kDefaultReadTimeout);
    cls.def("read_motor_angles_old", [](Controller& c) {
        return to_python(without_gil([&] { return core::read_motor_angles_old(c.link()); }));
    }, "读取6个电机的当前角度，并按减速比计算实际角度\n:return: list，包含6个电机的实际角度信息");
    cls.def("set_free_mode", &set_free_mode, arg("enable") = 1);
    cls.def("check_home_status", [](Controller& c, const py::object& address) {
        const std::uint32_t id = to_identifier(address);
        return without_gil([&] { return core::check_home_status(c.link(), id); });
    }, "检查回零状态标志位", arg("address"));
    cls.def("sequential_home_all", &sequential_home_all,
            "依次回零电机，等待每个电机回零完成后再触发下一个电机");
    cls.def("__del__", [](py::handle self) {
        // A construction that failed left no C++ state and nothing to release.
        Controller* c = nullptr;
        try {
            c = self.cast<Controller*>();
        } catch (py::cast_error&) {
        }
        if (c != nullptr) c->release_channel();
    });

    cls.def_property("emergency_stop_active", &Controller::emergency_value,
                     &Controller::set_emergency_value);
    cls.def_property("_high_priority_write",
        [](Controller& c) { return c.link().gate().high_priority_write(); },
        [](Controller& c, const py::object& hold) {
            c.link().gate().set_high_priority_hold(truthy(hold));
        });
    m.attr(kHomingLimitGlobal) = py::float_(core::kHomingTimeLimit.count());
}

}  // namespace velmora::servodeck
