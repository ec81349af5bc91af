// MotorControl as Python sees it: the class, its construction and its state;
// each area's methods are bound by its own file (bind.hpp).
#include <pybind11/pybind11.h>

#include <array>

#include "core/drive/homing.hpp"
#include "python/servodeck/bind.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/docs.hpp"
#include "python/servodeck/drive_methods.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/overrides.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {

// The constructor's steps (construct.cpp).
void construct_motor_control(py::handle self, py::object usb_id, py::object use_robodk);

namespace {

constexpr const char* kClassDoc = "\n    电机控制类\n    ";
constexpr const char* kDefaultLanguage = "zh";

// The class namespace as a reader of the class meets it: module and documentation, the language,
// then every method in this order. What else the class holds (the descriptors of its attributes)
// follows them.
constexpr std::array kNamespaceOrder = {
    "__module__",
    "__doc__",
    "lang",
    "set_language",
    "_t",
    "__init__",
    "set_emergency_stop",
    "closeCAN",
    "convert_motor_angles",
    "calculate_T_based_on_degrees",
    "_select_nearest_ik_solution",
    "calculate_T_based_on_position",
    "ik_normal_move",
    "ik_linear_move",
    "WriteMessages",
    "ReadMessages",
    "speed_mode",
    "position_mode",
    "read_zero_parameters",
    "trigger_home",
    "read_system_params",
    "emergency_stop",
    "sync_motion",
    "reCalculateTime",
    "execute_motors_degrees_normal",
    "calcualte_motors_time_for_one_step_linear",
    "execute_motors_for_all_steps",
    "delayed_motor_start",
    "motor_start",
    "ros2_linear_move_execute",
    "gripper_on",
    "gripper_off",
    "servo_gripper",
    "enable_motors",
    "read_motor_angles",
    "dynamic_move",
    "dynamic_move_with_velocity",
    "read_motor_angles_old",
    "set_free_mode",
    "_robodk_simulation",
    "robodk_MoveJ",
    "robodk_simulation",
    "check_home_status",
    "sequential_home_all",
    "__del__",
};

// Each area's file binds its own methods, so the class dictionary first holds them by area; it is
// put in the order above once the class is complete. The entries stay the same objects.
void order_namespace(const ControllerClass& cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    auto namespace_ = py::reinterpret_borrow<py::dict>(type->tp_dict);
    py::dict ordered;
    for (const char* name : kNamespaceOrder) ordered[name] = namespace_[name];
    for (auto [name, value] : namespace_) {
        if (!ordered.contains(name)) ordered[name] = value;
    }
    PyDict_Clear(namespace_.ptr());
    if (PyDict_Update(namespace_.ptr(), ordered.ptr()) != 0) throw py::error_already_set();
    PyType_Modified(type);
}

void set_language(py::object self, const py::object& lang_code) {
    if (module_global("_core_translations").contains(lang_code)) self.attr("lang") = lang_code;
}

py::str own_translate(py::object self, const py::object& key, const py::kwargs& kwargs) {
    return own_translation(self, key, kwargs);
}

void close_can(Controller& c) {
    if (c.release_channel()) c.self().attr("initialized") = py::bool_(false);
}

// A construction that failed left no C++ state and nothing to release.
void finalize(py::handle self) {
    if (Controller* c = state_of(self)) c->finish();
}

py::object emergency_stop_active(Controller& c) { return c.emergency_value(); }
void set_emergency_stop_active(Controller& c, py::object value) {
    c.set_emergency_value(std::move(value));
}
bool high_priority_write(Controller& c) { return c.link().gate().high_priority_write(); }
void set_high_priority_write(Controller& c, const py::object& hold) {
    c.link().gate().set_high_priority_hold(truthy(hold));
}

}  // namespace

void bind_motor_control(py::module_& m) {
    using py::arg;
    ControllerClass cls(m, "MotorControl", kClassDoc, py::dynamic_attr(),
                        motor_control_type_setup());
    cls.attr("lang") = kDefaultLanguage;
    cls.def("set_language", &set_language, docs::kSetLanguage, arg("lang_code"));
    cls.def("_t", &own_translate, docs::kTranslate, arg("key"));
    accept_handed_over_state(cls);
    cls.def("__init__", &construct_motor_control, docs::kInit, arg("usb_id") = 1,
            arg("use_robodk") = false);
    cls.def("closeCAN", method<&close_can>, docs::kCloseCan);
    bind_bus(cls);
    bind_drive(cls);
    bind_motion(cls);
    bind_cartesian(cls);
    bind_robodk(cls);
    cls.def("__del__", &finalize, docs::kDel);
    cls.def_property("emergency_stop_active", method<&emergency_stop_active>,
                     method<&set_emergency_stop_active>);
    cls.def_property("_high_priority_write", method<&high_priority_write>,
                     method<&set_high_priority_write>);
    m.attr(kHomingLimitGlobal) = py::float_(core::kHomingTimeLimit.count());
    remember_own_methods(cls);
    order_namespace(cls);
}

}  // namespace velmora::servodeck
