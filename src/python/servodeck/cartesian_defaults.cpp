#include "python/servodeck/cartesian_defaults.hpp"

#include <structmember.h>

#include <string>

namespace velmora::servodeck {
namespace {

// A function object as Python's own functions are to a class: read from the
// class it is itself, read from an object it binds to it (a plain bound
// method), and it shows its defaults in __defaults__. Calls go straight on to
// the implementation through vectorcall, so the method costs what a built-in
// one costs.
struct MethodWithDefaults {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* impl;      // the implementation, taking the object first
    PyObject* defaults;  // the very objects `impl` receives for omitted arguments
    PyObject* dict;      // __name__, __qualname__, __signature__, ...
};

PyObject* call_impl(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                    PyObject* kwnames) {
    return PyObject_Vectorcall(reinterpret_cast<MethodWithDefaults*>(callable)->impl, args, nargsf,
                               kwnames);
}

PyObject* bind(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject* get_defaults(PyObject* self, void*) {
    PyObject* defaults = reinterpret_cast<MethodWithDefaults*>(self)->defaults;
    Py_INCREF(defaults);
    return defaults;
}

PyObject* repr(PyObject* self) {
    PyObject* qualname = PyObject_GetAttrString(self, "__qualname__");
    if (qualname == nullptr) return nullptr;
    PyObject* text = PyUnicode_FromFormat("<function %U>", qualname);
    Py_DECREF(qualname);
    return text;
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* m = reinterpret_cast<MethodWithDefaults*>(self);
    Py_VISIT(m->impl);
    Py_VISIT(m->defaults);
    Py_VISIT(m->dict);
    return 0;
}

int clear(PyObject* self) {
    auto* m = reinterpret_cast<MethodWithDefaults*>(self);
    Py_CLEAR(m->impl);
    Py_CLEAR(m->defaults);
    Py_CLEAR(m->dict);
    return 0;
}

void dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    clear(self);
    Py_TYPE(self)->tp_free(self);
}

PyGetSetDef getset[] = {
    {"__defaults__", &get_defaults, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodWithDefaults, vectorcall), READONLY,
     nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(MethodWithDefaults, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* method_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {
            {Py_tp_descr_get, reinterpret_cast<void*>(&bind)},
            {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_traverse, reinterpret_cast<void*>(&traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
            {Py_tp_getset, getset},
            {Py_tp_members, members},
            {0, nullptr},
        };
        static PyType_Spec spec = {
            "velmora_servodeck.servodeck._method_with_defaults",
            static_cast<int>(sizeof(MethodWithDefaults)), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR,
            slots,
        };
        PyObject* made = PyType_FromSpec(&spec);
        if (made == nullptr) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(made);  // kept as long as the methods that use it
    }();
    return type;
}

}  // namespace

void def_with_shared_defaults(py::module_&, py::class_<Controller>& cls, const char* name,
                              py::cpp_function impl, py::tuple defaults) {
    PyTypeObject* type = method_type();
    auto* method = PyObject_GC_New(MethodWithDefaults, type);
    if (method == nullptr) throw py::error_already_set();
    method->vectorcall = &call_impl;
    method->impl = impl.release().ptr();
    method->defaults = defaults.release().ptr();
    method->dict = nullptr;
    PyObject_GC_Track(method);
    const auto object = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
    object.attr("__name__") = name;
    object.attr("__qualname__") = py::str(cls.attr("__qualname__")) + py::str(".") + py::str(name);
    cls.attr(name) = object;
}

}  // namespace velmora::servodeck
