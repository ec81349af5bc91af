// A method that shows itself as one written in Python does: its defaults in __defaults__ (the
// very objects the call receives for omitted arguments), and a __dict__ for __name__,
// __qualname__, __doc__, __annotations__, __signature__. pybind11's own methods have neither.
// Read from its class it is itself, read from an object it binds to it (a plain bound method);
// being a method descriptor, a call through an object costs no bound method at all. Calls go to
// the pybind11 function behind it, which takes, refuses and translates as it always has.
#pragma once

#include <pybind11/pybind11.h>
#include <structmember.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::glue {

namespace py = pybind11;

namespace python_method_detail {

// CPython 3.8 offers vectorcall only under provisional underscore names, and its type specs
// cannot set a vectorcall offset: there the method is called through tp_call, at the cost of an
// argument tuple per call, and the method's vectorcall member stays unused. From 3.9 on, calls
// take the vectorcall path without one.
#if PY_VERSION_HEX >= 0x03090000
#define VELMORA_METHOD_VECTORCALL 1
#else
#define VELMORA_METHOD_VECTORCALL 0
#endif

struct PythonMethod {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* impl;      // the pybind11 function, taking the object first
    PyObject* defaults;  // a tuple, or None as for a function without defaults
    PyObject* dict;
};

// pybind11 begins its refusal of arguments with the function's name, and a function made
// without one has none: the method's is put in, as Python shows a method's name when it
// refuses a call.
inline void name_the_refusal(PyObject* callable) {
    static constexpr std::string_view kUnnamed = "(): incompatible function arguments";
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    try {
        py::error_already_set refusal;
        const std::string text = py::str(refusal.value());
        if (!refusal.type().is(py::handle(PyExc_TypeError)) || !text.starts_with(kUnnamed)) {
            refusal.restore();
            return;
        }
        const std::string name = py::str(py::handle(callable).attr("__name__"));
        PyErr_SetString(PyExc_TypeError, (name + text).c_str());
    } catch (py::error_already_set& e) {
        e.restore();
    }
}

inline PyObject* impl_of(PyObject* callable) {
    return reinterpret_cast<PythonMethod*>(callable)->impl;
}

#if VELMORA_METHOD_VECTORCALL
inline constexpr unsigned long kCallFlags = Py_TPFLAGS_HAVE_VECTORCALL;

inline PyObject* call(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) {
    PyObject* result = PyObject_Vectorcall(impl_of(callable), args, nargsf, kwnames);
    if (result == nullptr) name_the_refusal(callable);
    return result;
}
#else
inline constexpr unsigned long kCallFlags = 0;

inline PyObject* call(PyObject* callable, PyObject* args, PyObject* kwargs) {
    PyObject* result = PyObject_Call(impl_of(callable), args, kwargs);
    if (result == nullptr) name_the_refusal(callable);
    return result;
}
#endif

inline PyObject* bind(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

inline PyObject* get_defaults(PyObject* self, void*) {
    PyObject* defaults = reinterpret_cast<PythonMethod*>(self)->defaults;
    Py_INCREF(defaults);
    return defaults;
}

inline PyObject* repr(PyObject* self) {
    PyObject* qualname = PyObject_GetAttrString(self, "__qualname__");
    if (qualname == nullptr) return nullptr;
    PyObject* text = PyUnicode_FromFormat("<function %U>", qualname);
    Py_DECREF(qualname);
    return text;
}

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* m = reinterpret_cast<PythonMethod*>(self);
    Py_VISIT(Py_TYPE(self));  // an object of a heap type holds its type
    Py_VISIT(m->impl);
    Py_VISIT(m->defaults);
    Py_VISIT(m->dict);
    return 0;
}

inline int clear(PyObject* self) {
    auto* m = reinterpret_cast<PythonMethod*>(self);
    Py_CLEAR(m->impl);
    Py_CLEAR(m->defaults);
    Py_CLEAR(m->dict);
    return 0;
}

inline void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);  // the reference every object of a heap type holds
}

// One type per extension module (each has its own copy of this header's statics), made once
// and kept for the module's life.
inline PyTypeObject* method_type() {
    static PyGetSetDef getset[] = {
        {"__defaults__", &get_defaults, nullptr, nullptr, nullptr},
        {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // Type specs read these offsets from 3.9 on; 3.8's get the dictionary's offset below.
    static PyMemberDef members[] = {
#if VELMORA_METHOD_VECTORCALL
        {"__vectorcalloffset__", T_PYSSIZET, offsetof(PythonMethod, vectorcall), READONLY, nullptr},
        {"__dictoffset__", T_PYSSIZET, offsetof(PythonMethod, dict), READONLY, nullptr},
#endif
        {nullptr, 0, 0, 0, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_descr_get, reinterpret_cast<void*>(&bind)},
#if VELMORA_METHOD_VECTORCALL
        {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
#else
        {Py_tp_call, reinterpret_cast<void*>(&call)},
#endif
        {Py_tp_repr, reinterpret_cast<void*>(&repr)},
        {Py_tp_traverse, reinterpret_cast<void*>(&traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        {Py_tp_getset, getset},
        {Py_tp_members, members},
        {0, nullptr},
    };
    static PyType_Spec spec = {
        "velmora_servodeck.method",
        static_cast<int>(sizeof(PythonMethod)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR | kCallFlags,
        slots,
    };
    static PyTypeObject* type = [] {
        PyObject* made = PyType_FromSpec(&spec);
        if (made == nullptr) throw py::error_already_set();
        auto* made_type = reinterpret_cast<PyTypeObject*>(made);
#if !VELMORA_METHOD_VECTORCALL
        made_type->tp_dictoffset = offsetof(PythonMethod, dict);
#endif
        return made_type;
    }();
    return type;
}

}  // namespace python_method_detail

// A new method object calling `impl` with `defaults` (a tuple, or None) in __defaults__.
inline py::object make_python_method(py::object impl, py::object defaults) {
    namespace d = python_method_detail;
    auto* method = PyObject_GC_New(d::PythonMethod, d::method_type());
    if (method == nullptr) throw py::error_already_set();
#if VELMORA_METHOD_VECTORCALL
    method->vectorcall = &d::call;
#endif
    method->impl = impl.release().ptr();
    method->defaults = defaults.release().ptr();
    method->dict = nullptr;
    PyObject_GC_Track(method);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
}

// Sets method `name` of `cls` to a method calling `impl` (whose first argument is the object)
// with `defaults` (a tuple, or None) in __defaults__; gives the method, named for `cls`.
inline py::object def_python_method(py::handle cls, const char* name, py::object impl,
                                    py::object defaults) {
    py::object object = make_python_method(std::move(impl), std::move(defaults));
    object.attr("__name__") = name;
    object.attr("__qualname__") = py::str(cls.attr("__qualname__")) + py::str(".") + py::str(name);
    object.attr("__module__") = cls.attr("__module__");
    cls.attr(name) = object;
    return object;
}

// Sets function `name` of `module` to one calling `impl`, without arguments or annotations, as a
// function written in Python without them shows itself (the module does not bind it to anything).
inline py::object def_python_function(py::module_& module, const char* name, py::object impl) {
    const py::object doc = impl.attr("__doc__");
    py::object object = make_python_method(std::move(impl), py::none());
    object.attr("__name__") = name;
    object.attr("__qualname__") = name;
    object.attr("__module__") = module.attr("__name__");
    object.attr("__doc__") = doc;
    object.attr("__annotations__") = py::dict();
    object.attr("__signature__") = py::module_::import("inspect").attr("Signature")();
    module.attr(name) = object;
    return object;
}

}  // namespace velmora::glue
