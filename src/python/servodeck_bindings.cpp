// MotorControl as Python sees it: the method table with names, arguments and
// defaults. Each method converts its arguments, runs the core with the GIL
// released and converts the result back.
#include "servodeck_bindings.hpp"

#include "arm_constants.hpp"
#include "homing.hpp"
#include "readback.hpp"
#include "safety_commands.hpp"
#include "servodeck_cartesian.hpp"
#include "servodeck_construct.hpp"
#include "servodeck_controller.hpp"
#include "servodeck_convert.hpp"
#include "servodeck_drive_methods.hpp"
#include "servodeck_messages.hpp"
#include "servodeck_module_state.hpp"
#include "servodeck_motion.hpp"
#include "servodeck_robodk.hpp"

namespace velmora::servodeck {
namespace {

// The class docstring, wrapped in a newline and indentation as a triple-quoted Python docstring
// would be.
constexpr const char* kClassDoc = "\n    电机控制类\n    ";
constexpr const char* kDefaultLanguage = "zh";
// Default window, in seconds, for read_motor_angles.
constexpr double kDefaultReadTimeout = 0.05;

}  // namespace

void bind_motor_control(py::module_& m) {
    using py::arg;
    // py::dynamic_attr lets each instance carry attributes the bindings set and read, such as lang
    // and initialized.
    py::class_<Controller> cls(m, "MotorControl", kClassDoc, py::dynamic_attr());
    // A class attribute, so every instance reads "zh" until set_language writes a lang of its own
    // on that instance.
    cls.attr("lang") = kDefaultLanguage;

    cls.def("set_language", [](py::object self, const py::object& lang_code) {
        // Only codes present in the catalogue stored at module load are taken. "en" switches the
        // language; an unknown code such as "fr" is ignored silently and leaves lang unchanged.
        if (module_global("_core_translations").contains(lang_code)) self.attr("lang") = lang_code;
    }, arg("lang_code"));
    // Bound as an ordinary method so that a host subclass can replace _t; translate defers to such
    // a replacement.
    cls.def("_t", [](py::object self, const py::object& key, const py::kwargs& kwargs) {
        return translate(self, key, kwargs);
    }, arg("key"));
    // The constructor receives the new instance itself; usb_id defaults to 1 and use_robodk to
    // False.
    cls.def("__init__", &construct_motor_control, py::detail::is_new_style_constructor(),
            arg("usb_id") = 1, arg("use_robodk") = false);
    cls.def("set_emergency_stop", &set_emergency_stop, arg("active") = true);
    cls.def("closeCAN", [](Controller& c) {
        // initialized is cleared only when release_channel returns true. A second closeCAN
        // therefore leaves the attribute as it is.
        if (c.release_channel()) c.self().attr("initialized") = py::bool_(false);
    });
    // The controller is ignored, because the conversion depends only on q_list.
    cls.def("convert_motor_angles", [](Controller&, const py::object& q_list) {
        return convert_motor_angles(q_list);
    }, "DH模型逆解角度转为电机运动角度", arg("q_list"));
    cls.def("calculate_T_based_on_degrees", &calculate_T_based_on_degrees, arg("q_list"));
    cls.def("_select_nearest_ik_solution", &select_nearest_ik_solution,
            arg("solutions"), arg("current_degrees"));
    cls.def("calculate_T_based_on_position", &calculate_T_based_on_position,
            arg("xyz"), arg("rotation_zyx"));
    def_cartesian_targets(m, cls);
    cls.def("WriteMessages", &write_messages,
            arg("address"), arg("data"), arg("low_priority") = false);
    cls.def("ReadMessages", &read_messages);
    cls.def("speed_mode", [](Controller& c, const py::object& address, const py::object& direction,
                             const py::object& speed, const py::object& acceleration,
                             const py::object& sync_flag) {
        // Every argument is converted while the GIL is held, so a bad value raises before anything
        // reaches the bus. Only the bus call itself runs with the GIL released.
        const std::uint32_t id = to_identifier(address);
        const auto dir = to_byte(direction, "direction");
        const auto rpm = to_word(speed, "speed");
        const auto acc = to_byte(acceleration, "acceleration");
        const auto sync = to_byte(sync_flag, "sync_flag");
        // Captured by reference, the converted values outlive the call, because without_gil runs
        // the lambda before returning.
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
    cls.def("reCalculateTime", &re_calculate_time, arg("degree"), arg("acc_fake"), arg("v_rpm"));
    cls.def("execute_motors_degrees_normal", &execute_motors_degrees_normal,
            arg("degree_list"), arg("speed_ratio") = 1);
    cls.def("calcualte_motors_time_for_one_step_linear", &time_one_linear_step,
            arg("degree_list"));
    cls.def("execute_motors_for_all_steps", &execute_motors_for_all_steps,
            arg("time_list_group"));
    cls.def("delayed_motor_start", &delayed_motor_start, arg("motor_id"), arg("speed"), arg("acc"),
            arg("pulse_count"), arg("delay"), arg("start_time"));
    cls.def("motor_start", &motor_start, arg("motor_id"), arg("speed"), arg("acc"),
            arg("pulse_count"), arg("delay"));
    cls.def("ros2_linear_move_execute", &ros2_linear_move_execute, arg("position"), arg("rotation"),
            arg("rotation_mode") = "zyx", arg("step_size") = 8.0);
    cls.def("gripper_on", [](Controller& c) { without_gil([&] { c.link().gripper(true); }); });
    cls.def("gripper_off", [](Controller& c) { without_gil([&] { c.link().gripper(false); }); });
    cls.def("servo_gripper", [](Controller& c, const py::object& degree) {
        const auto degree_hex = static_cast<std::uint8_t>(low_bits(degree, 8));
        without_gil([&] { c.link().servo_gripper(degree_hex); });
    }, arg("degree"));
    cls.def("enable_motors", [](Controller& c, const py::object& enable) {
        // Any Python truth value is accepted: 0, None or an empty string disables the motors.
        const bool on = truthy(enable);
        without_gil([&] { core::enable_motors(c.link(), on); });
    }, arg("enable") = true);
    cls.def("read_motor_angles", [](Controller& c, const py::object& timeout) {
        // The timeout passes through Python's float(), so 1 becomes 1.0 seconds and a value that
        // is not a number raises before the read.
        const core::Seconds window{py::float_(timeout).cast<double>()};
        // A read that yields no angles reaches Python as None instead of a list.
        return angles_or_none(without_gil([&] { return core::read_motor_angles(c.link(), window); }));
    }, arg("timeout") = kDefaultReadTimeout);
    cls.def("dynamic_move", &dynamic_move,
            arg("goal_pos"), arg("current_joint_pulses"), arg("motors_max_speed"));
    cls.def("dynamic_move_with_velocity", &dynamic_move_with_velocity,
            arg("trajectory_point") = py::none());
    cls.def("read_motor_angles_old", [](Controller& c) {
        return to_python(without_gil([&] { return core::read_motor_angles_old(c.link()); }));
    }, "读取6个电机的当前角度，并按减速比计算实际角度\n:return: list，包含6个电机的实际角度信息");
    cls.def("set_free_mode", &set_free_mode, arg("enable") = 1);
    // Runs the mirror loop in the calling thread and returns only once free mode is found off, so
    // a host would normally call it from a thread of its own.
    cls.def("_robodk_simulation", &run_robodk_mirror);
    cls.def("robodk_MoveJ", &robodk_move_j, arg("degrees"));
    cls.def("robodk_simulation", &robodk_simulation, arg("enable") = true);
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
            // Casting raises cast_error when the Python object holds no C++ controller, which is
            // the case after a failed construction. c then stays null.
            c = self.cast<Controller*>();
        } catch (py::cast_error&) {
        }
        if (c != nullptr) c->finish();
    });
    finalize_before_dealloc(cls);

    // Backed by the controller's own getter and setter, so Python reads and writes go through
    // Controller.
    cls.def_property("emergency_stop_active", &Controller::emergency_value,
                     &Controller::set_emergency_value);
    cls.def_property("_high_priority_write",
        [](Controller& c) { return c.link().gate().high_priority_write(); },
        [](Controller& c, const py::object& hold) {
            // The hold follows the argument's truth value, so any truthy object sets it and any
            // falsy one clears it.
            c.link().gate().set_high_priority_hold(truthy(hold));
        });
    // Seconds, taken from the core's homing time limit. It is published as a module global, where
    // Python code can read or replace it.
    m.attr(kHomingLimitGlobal) = py::float_(core::kHomingTimeLimit.count());
}

}  // namespace velmora::servodeck
