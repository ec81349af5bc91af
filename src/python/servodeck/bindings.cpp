// MotorControl as Python sees it: the method table with names, arguments and
// defaults. Each method converts its arguments, runs the core with the GIL
// released and converts the result back.
#include <pybind11/pybind11.h>

#include "core/arm/arm_constants.hpp"
#include "core/drive/homing.hpp"
#include "core/drive/readback.hpp"
#include "core/drive/safety_commands.hpp"
#include "python/servodeck/cartesian.hpp"
#include "python/servodeck/controller.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/motion.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {

// Methods whose whole glue lives in their area's file (construct.cpp, robodk.cpp).
void construct_motor_control(py::handle self, py::object usb_id, py::object use_robodk);
void robodk_simulation(Controller& c, const py::object& enable);
void run_robodk_mirror(Controller& c);
void robodk_move_j(Controller& c, const py::object& degrees);

namespace {

constexpr const char* kClassDoc = "\n    电机控制类\n    ";
// lang is a class attribute, so every instance reads "zh" until set_language assigns one of its
// own.
constexpr const char* kDefaultLanguage = "zh";

// The Cartesian targets are callable objects that hold their default lists in __defaults__;
// inspect and help() read their __signature__, whose defaults are those very lists.
void describe_targets_method(py::class_<Controller>& cls, const char* name,
                             std::initializer_list<const char*> parameters, const char* doc) {
    // The function reads the method already placed on the class, so def_cartesian_targets must
    // have run before it, or cls.attr(name) raises.
    const py::object method = cls.attr(name);
    const py::module_ inspect = py::module_::import("inspect");
    const py::object parameter = inspect.attr("Parameter");
    const py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    const py::tuple defaults = method.attr("__defaults__");
    // The defaults belong to the trailing parameters. For example, four names with two defaults
    // give first_default 2: self and xyz get no default, rotation_degrees gets defaults[0] and
    // rotation_mode gets defaults[1].
    const std::size_t first_default = parameters.size() - defaults.size();
    py::list signature;
    std::size_t index = 0;
    for (const char* parameter_name : parameters) {
        if (index < first_default) {
            signature.append(parameter(parameter_name, kind));
        } else {
            signature.append(parameter(parameter_name, kind,
                                       py::arg("default") = defaults[index - first_default]));
        }
        ++index;
    }
    // inspect.signature and help() read the replaced __signature__ and __doc__ in place of
    // whatever the callable reported before.
    method.attr("__signature__") = inspect.attr("Signature")(signature);
    method.attr("__doc__") = doc;
}

// A refused channel returns before anything is sent. route_frames runs while the GIL is still
// held, and only the link call runs without it.
void gripper(Controller& c, bool on) {
    if (c.refuse_without_channel()) return;
    route_frames(c);
    without_gil([&] { c.link().gripper(on); });
}

}  // namespace

// Creates the class MotorControl in the controller module.
void bind_motor_control(py::module_& m) {
    using py::arg;
    // dynamic_attr lets Python code and this module set attributes such as last_degrees, free_mode
    // or thread on any instance.
    py::class_<Controller> cls(m, "MotorControl", kClassDoc, py::dynamic_attr(),
                               finalize_before_dealloc());
    cls.attr("lang") = kDefaultLanguage;

    // An unknown language code is ignored without an error, and lang keeps its previous value.
    cls.def(
        "set_language",
        [](py::object self, const py::object& lang_code) {
            if (module_global("_core_translations").contains(lang_code))
                self.attr("lang") = lang_code;
        },
        docs::kSetLanguage, arg("lang_code"));
    // Only key is named. Every other keyword reaches own_translation unchanged in kwargs.
    cls.def(
        "_t",
        [](py::object self, const py::object& key, const py::kwargs& kwargs) {
            return own_translation(self, key, kwargs);
        },
        docs::kTranslate, arg("key"));
    accept_handed_over_state(cls);
    // A bare MotorControl() uses usb_id 1 and use_robodk False.
    cls.def("__init__", &construct_motor_control, docs::kInit, arg("usb_id") = 1,
            arg("use_robodk") = false);
    cls.def("set_emergency_stop", &set_emergency_stop, docs::kSetEmergencyStop,
            arg("active") = true);
    cls.def(
        "closeCAN",
        [](Controller& c) {
            // initialized is cleared only when release_channel returns true. Otherwise the
            // attribute keeps its value.
            if (c.release_channel()) c.self().attr("initialized") = py::bool_(false);
        },
        docs::kCloseCan);
    cls.def(
        "convert_motor_angles",
        [](Controller&, const py::object& q_list) { return convert_motor_angles(q_list); },
        docs::kConvertMotorAngles, arg("q_list"));
    cls.def("calculate_T_based_on_degrees", &calculate_T_based_on_degrees, docs::kPoseFromDegrees,
            arg("q_list"));
    cls.def("_select_nearest_ik_solution", &select_nearest_ik_solution, docs::kSelectNearest,
            arg("solutions"), arg("current_degrees"));
    cls.def("calculate_T_based_on_position", &calculate_T_based_on_position,
            docs::kPoseFromPosition, arg("xyz"), arg("rotation_zyx"));
    // The Cartesian target methods must exist on the class before the two describe_targets_method
    // calls that follow.
    def_cartesian_targets(m, cls);
    describe_targets_method(cls, "ik_normal_move",
                            {"self", "xyz", "rotation_degrees", "rotation_mode"},
                            docs::kIkNormalMove);
    describe_targets_method(cls, "ik_linear_move",
                            {"self", "xyz", "rotation_degrees", "rotation_mode", "step_size"},
                            docs::kIkLinearMove);
    cls.def("WriteMessages", &write_messages, docs::kWriteMessages, arg("address"), arg("data"),
            arg("low_priority") = false);
    cls.def("ReadMessages", &read_messages, docs::kReadMessages);
    // Every argument is converted before route_frames and before the GIL is released, so a bad
    // value raises before any frame is sent.
    cls.def(
        "speed_mode",
        [](Controller& c, const py::object& address, const py::object& direction,
           const py::object& speed, const py::object& acceleration, const py::object& sync_flag) {
            if (c.refuse_without_channel()) return;
            const std::uint32_t id = to_identifier(address);
            const auto dir = to_byte(direction, "direction");
            const auto rpm = to_word(speed, "speed");
            const auto acc = to_byte(acceleration, "acceleration");
            const auto sync = to_byte(sync_flag, "sync_flag");
            route_frames(c);
            without_gil([&] { c.link().speed_mode(id, dir, rpm, acc, sync); });
        },
        docs::kSpeedMode, arg("address"), arg("direction"), arg("speed"), arg("acceleration"),
        arg("sync_flag") = 0);
    cls.def("position_mode", &position_mode, docs::kPositionMode, arg("address"), arg("direction"),
            arg("speed"), arg("acceleration"), arg("pulse_count"), arg("position_mode_flag"),
            arg("sync_flag") = 0);
    // Without an address, the first entry of kMotorAddress is read, and output defaults to true.
    cls.def("read_zero_parameters", &read_zero_parameters, docs::kReadZeroParameters,
            arg("address") = core::kMotorAddress[0], arg("output") = true);
    cls.def("trigger_home", &trigger_home, docs::kTriggerHome, arg("address"), arg("home_mode"),
            arg("sync_flag") = 0);
    cls.def(
        "read_system_params",
        [](Controller& c, const py::object& address) {
            if (c.refuse_without_channel()) return;
            const std::uint32_t id = to_identifier(address);
            route_frames(c);
            without_gil([&] { c.link().read_system_params(id); });
        },
        docs::kReadSystemParams, arg("address"));
    cls.def("emergency_stop", &emergency_stop, docs::kEmergencyStop, arg("sync_flag") = 0);
    cls.def(
        "sync_motion",
        [](Controller& c, const py::object& address) {
            if (c.refuse_without_channel()) return;
            const std::uint32_t id = to_identifier(address);
            route_frames(c);
            without_gil([&] { c.link().sync_motion(id); });
        },
        docs::kSyncMotion, arg("address"));
    // These names are registered with the plain functions and the same keyword names and defaults
    // as in bind_motion.
    cls.def("reCalculateTime", &re_calculate_time, docs::kReCalculateTime, arg("degree"),
            arg("acc_fake"), arg("v_rpm"));
    cls.def("execute_motors_degrees_normal", &execute_motors_degrees_normal,
            docs::kExecuteMotorsDegreesNormal, arg("degree_list"), arg("speed_ratio") = 1);
    cls.def("calcualte_motors_time_for_one_step_linear", &time_one_linear_step,
            docs::kTimeOneLinearStep, arg("degree_list"));
    cls.def("execute_motors_for_all_steps", &execute_motors_for_all_steps,
            docs::kExecuteMotorsForAllSteps, arg("time_list_group"));
    cls.def("delayed_motor_start", &delayed_motor_start, docs::kDelayedMotorStart, arg("motor_id"),
            arg("speed"), arg("acc"), arg("pulse_count"), arg("delay"), arg("start_time"));
    cls.def("motor_start", &motor_start, docs::kMotorStart, arg("motor_id"), arg("speed"),
            arg("acc"), arg("pulse_count"), arg("delay"));
    // rotation_mode defaults to "zyx" and step_size to 8.0.
    cls.def("ros2_linear_move_execute", &ros2_linear_move_execute, docs::kRos2LinearMoveExecute,
            arg("position"), arg("rotation"), arg("rotation_mode") = "zyx", arg("step_size") = 8.0);
    cls.def("gripper_on", [](Controller& c) { gripper(c, true); }, docs::kGripperOn);
    cls.def("gripper_off", [](Controller& c) { gripper(c, false); }, docs::kGripperOff);
    cls.def(
        "servo_gripper",
        [](Controller& c, const py::object& degree) {
            if (c.refuse_without_channel()) return;
            // Whatever low_bits returns is cast to one byte before it is sent to the gripper.
            const auto degree_hex = static_cast<std::uint8_t>(low_bits(degree, 8));
            route_frames(c);
            without_gil([&] { c.link().servo_gripper(degree_hex); });
        },
        docs::kServoGripper, arg("degree"));
    cls.def("enable_motors", &enable_motors, docs::kEnableMotors, arg("enable") = true);
    // The default timeout is the count of kDefaultReadTimeout, passed as a plain number.
    cls.def("read_motor_angles", &read_motor_angles, docs::kReadMotorAngles,
            arg("timeout") = kDefaultReadTimeout.count());
    cls.def("dynamic_move", &dynamic_move, docs::kDynamicMove, arg("goal_pos"),
            arg("current_joint_pulses"), arg("motors_max_speed"));
    cls.def("dynamic_move_with_velocity", &dynamic_move_with_velocity,
            docs::kDynamicMoveWithVelocity, arg("trajectory_point") = py::none());
    cls.def("read_motor_angles_old", &read_motor_angles_old, docs::kReadMotorAnglesOld);
    cls.def("set_free_mode", &set_free_mode, docs::kSetFreeMode, arg("enable") = 1);
    cls.def("_robodk_simulation", &run_robodk_mirror, docs::kRobodkLoop);
    cls.def("robodk_MoveJ", &robodk_move_j, docs::kRobodkMoveJ, arg("degrees"));
    cls.def("robodk_simulation", &robodk_simulation, docs::kRobodkSimulation, arg("enable") = true);
    cls.def("check_home_status", &check_home_status, docs::kCheckHomeStatus, arg("address"));
    cls.def("sequential_home_all", &sequential_home_all, docs::kSequentialHomeAll);
    // The finalizer takes a handle rather than Controller&, so it can run on an object whose
    // construction failed.
    cls.def(
        "__del__",
        [](py::handle self) {
            // A construction that failed left no C++ state and nothing to release.
            if (Controller* c = state_of(self)) c->finish();
        },
        docs::kDel);

    // emergency_stop_active is a read-write attribute backed by the controller's two accessor
    // methods.
    cls.def_property("emergency_stop_active", &Controller::emergency_value,
                     &Controller::set_emergency_value);
    // The getter reads the gate's high-priority flag. The setter accepts any Python object and
    // uses its truthiness as the hold.
    cls.def_property(
        "_high_priority_write", [](Controller& c) { return c.link().gate().high_priority_write(); },
        [](Controller& c, const py::object& hold) {
            c.link().gate().set_high_priority_hold(truthy(hold));
        });
    // The homing time limit is exposed as a module global holding the float of its count.
    m.attr(kHomingLimitGlobal) = py::float_(core::kHomingTimeLimit.count());
    // remember_own_methods is called after every def above, so the class it receives already holds
    // the full method table.
    remember_own_methods(cls);
}

}  // namespace velmora::servodeck
