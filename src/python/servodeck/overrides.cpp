#include "python/servodeck/overrides.hpp"

#include <array>
#include <cstddef>

#include "python/common/gil_release.hpp"
#include "python/servodeck/convert.hpp"

namespace velmora::servodeck {
namespace {

struct OwnMethod {
    const char* name;
    PyObject* interned = nullptr;    // the name, made once
    PyObject* descriptor = nullptr;  // what the class holds under the name
    PyObject* function = nullptr;    // what the class's own method wraps
};

// One per member of Own, in its order; `translate` comes last.
using OwnMethods = std::array<OwnMethod, static_cast<std::size_t>(Own::translate) + 1>;

// Never destroyed: the names and functions must not outlive the interpreter's
// teardown by being released after it.
OwnMethods& own_methods() {
    static auto* methods = new OwnMethods{{
        {"WriteMessages"},
        {"ReadMessages"},
        {"position_mode"},
        {"motor_start"},
        {"delayed_motor_start"},
        {"execute_motors_for_all_steps"},
        {"reCalculateTime"},
        {"enable_motors"},
        {"emergency_stop"},
        {"read_motor_angles"},
        {"trigger_home"},
        {"check_home_status"},
        {"_select_nearest_ik_solution"},
        {"calculate_T_based_on_degrees"},
        {"ik_linear_move"},
        {"calcualte_motors_time_for_one_step_linear"},
        {"_t"},
    }};
    return *methods;
}

OwnMethod& own(Own method) { return own_methods()[static_cast<std::size_t>(method)]; }

// A class's own attribute dictionary (new reference).
PyObject* class_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyType_GetDict(type);  // a static type's lives outside the type from 3.12 on
#else
    Py_XINCREF(type->tp_dict);
    return type->tp_dict;
#endif
}

// What the class holds under `name` through its MRO, as attribute lookup finds
// it (borrowed: the class keeps it), or nullptr; false when the MRO is not yet
// there and the caller must look the name up properly.
bool class_attribute(PyTypeObject* type, PyObject* name, PyObject*& found) {
    found = nullptr;
    PyObject* mro = type->tp_mro;
    if (mro == nullptr) return false;
    const Py_ssize_t count = PyTuple_GET_SIZE(mro);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* dict = class_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (dict == nullptr) return false;
        found = PyDict_GetItemWithError(dict, name);
        Py_DECREF(dict);
        if (found != nullptr) return true;
        if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    }
    return true;
}

// The object's own attribute `name` (borrowed; it may be absent), or false
// when the object has no attribute dictionary to look in.
bool own_attribute(PyObject* self, PyObject* name, PyObject*& found) {
    found = nullptr;
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (dict == nullptr) {
        PyErr_Clear();
        return false;
    }
    found = PyDict_GetItemWithError(dict, name);
    Py_DECREF(dict);  // the object keeps it, and with it `found`
    if (found == nullptr && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return true;
}

// What plain attribute lookup on `self` would find is the class's own method:
// the class (or a subclass that leaves the name alone) holds our descriptor, no
// instance attribute shadows it, and the type looks attributes up the plain
// way. Answers without making a bound method, which costs more than the rest
// of a drive command's glue; false means "look it up properly".
bool plainly_own(PyObject* self, const OwnMethod& m) {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    PyObject* in_class = nullptr;
    if (!class_attribute(type, m.interned, in_class) || in_class != m.descriptor) return false;
    PyObject* in_object = nullptr;
    if (!own_attribute(self, m.interned, in_object)) return true;
    return in_object == nullptr;
}

}  // namespace

void remember_own_methods(py::handle cls) {
    for (OwnMethod& method : own_methods()) {
        method.interned = PyUnicode_InternFromString(method.name);
        if (method.interned == nullptr) throw py::error_already_set();
        // The class holds an instancemethod; a bound method of an instance
        // carries the function inside it.
        const py::object descriptor = cls.attr("__dict__")[method.interned];
        method.descriptor = descriptor.inc_ref().ptr();
        method.function = PyInstanceMethod_Check(descriptor.ptr())
                              ? PyInstanceMethod_GET_FUNCTION(descriptor.ptr())
                              : descriptor.ptr();
        Py_INCREF(method.function);
    }
}

py::object override_of(py::handle self, Own method) {
    const OwnMethod& m = own(method);
    if (plainly_own(self.ptr(), m)) return py::object();
    PyObject* found = PyObject_GetAttr(self.ptr(), m.interned);
    if (found == nullptr) throw py::error_already_set();
    auto attribute = py::reinterpret_steal<py::object>(found);
    if (PyMethod_Check(found) && PyMethod_GET_SELF(found) == self.ptr() &&
        PyMethod_GET_FUNCTION(found) == m.function) {
        return py::object();
    }
    return attribute;
}

py::object call_on(py::handle self, Own method, const py::tuple& args, const py::dict& kwargs) {
    PyObject* found = PyObject_GetAttr(self.ptr(), own(method).interned);
    if (found == nullptr) throw py::error_already_set();
    return glue::call_python(py::reinterpret_steal<py::object>(found), args, kwargs);
}

}  // namespace velmora::servodeck
