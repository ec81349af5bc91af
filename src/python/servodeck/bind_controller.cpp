// MotorControl as Python sees it: the class, its construction and its state;
// each area's methods are bound by its own file (bind.hpp).
#include <pybind11/pybind11.h>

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
}

}  // namespace velmora::servodeck
