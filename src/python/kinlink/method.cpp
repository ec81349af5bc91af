/*
 * Replaces a pybind11 instance method on a class with a function-like object of its own type, so
 * that the method shows defaults, annotations and a signature the way a function written in Python
 * does. Each object keeps the pybind11 function in impl and forwards every call to it unchanged
 * through the vectorcall slot. As a descriptor it returns itself when read from the class and a
 * bound method when read from an instance. show_as_python_method builds one object per method
 * name, fills its instance dictionary, and stores it on the class in place of the old entry. The
 * type is created once, on first use.
 */
#include "python/kinlink/method.hpp"

#include <structmember.h>

#include <cstddef>
#include <string>

namespace velmora::kinlink {
namespace {

// Read from the class it is itself, read from an object it binds to it (a plain bound method),
// as Python's own functions do; being a method descriptor, a call through an object costs no
// bound method at all.
struct ShownMethod {
    // The vectorcall slot comes first after the header, and its offset is published as
    // __vectorcalloffset__ below, so Python calls `call` directly without packing the arguments
    // into a tuple.
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* impl;      // the pybind11 function, taking the object first
    PyObject* defaults;  // a tuple, or None as for a function without defaults
    // Stays null until the first attribute is assigned; the generic __dict__ getter and setter
    // create the dictionary on demand.
    PyObject* dict;      // __name__, __qualname__, __doc__, __annotations__, __signature__
};

// The arguments, with self first when called through an instance, go to impl as they are. nargsf
// is passed on unchanged, so the PY_VECTORCALL_ARGUMENTS_OFFSET flag is kept.
PyObject* call(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(reinterpret_cast<ShownMethod*>(callable)->impl, args, nargsf,
                               kwnames);
}

// With no instance, or None, the object returns itself: IKFastSolver.compute_fk is this object,
// while solver.compute_fk is a bound method. Because the type has the method-descriptor flag, the
// interpreter skips this binding step for a direct solver.compute_fk(...) call.
PyObject* bind(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

// Returns a new reference, as a getter must. There is no setter, so __defaults__ is read-only.
PyObject* get_defaults(PyObject* self, void*) {
    PyObject* defaults = reinterpret_cast<ShownMethod*>(self)->defaults;
    Py_INCREF(defaults);
    return defaults;
}

// Reads __qualname__ from the instance dictionary; for compute_fk this gives "<function
// IKFastSolver.compute_fk>". If that attribute is missing, the lookup error is passed on.
PyObject* repr(PyObject* self) {
    PyObject* qualname = PyObject_GetAttrString(self, "__qualname__");
    if (qualname == nullptr) return nullptr;
    PyObject* text = PyUnicode_FromFormat("<function %U>", qualname);
    Py_DECREF(qualname);
    return text;
}

// Visits the three owned references so the garbage collector can find cycles through the instance
// dictionary or the defaults tuple.
int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* m = reinterpret_cast<ShownMethod*>(self);
    Py_VISIT(m->impl);
    Py_VISIT(m->defaults);
    Py_VISIT(m->dict);
    return 0;
}

int clear(PyObject* self) {
    auto* m = reinterpret_cast<ShownMethod*>(self);
    Py_CLEAR(m->impl);
    Py_CLEAR(m->defaults);
    Py_CLEAR(m->dict);
    return 0;
}

// The object is untracked before its fields are cleared, so the collector never visits one that is
// half torn down.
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

// PyType_FromSpec reads these two special member names to set the type's vectorcall offset and
// instance-dictionary offset.
PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(ShownMethod, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(ShownMethod, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// If PyType_FromSpec fails, the exception leaves the static initializer, and C++ then retries the
// initialization on the next call.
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
            "velmora_servodeck.ik_solver.kinlink._method",
            static_cast<int>(sizeof(ShownMethod)),
            0,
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

void show_as_python_method(py::handle cls, const char* name,
                           std::initializer_list<Parameter> parameters, const char* returns) {
    // The lookup goes through the class __dict__ rather than attribute access, because attribute
    // access would unwrap the instancemethod wrapper that pybind11 stores there.
    const py::object defined = cls.attr("__dict__")[name];
    if (!PyInstanceMethod_Check(defined.ptr())) {
        throw py::type_error(std::string(name) + " is not a method that pybind11 defined");
    }
    const auto impl =
        py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(defined.ptr()));

    const py::module_ inspect = py::module_::import("inspect");
    const py::object parameter = inspect.attr("Parameter");
    const py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list shown;
    // self is listed first, since impl receives the object as its first argument.
    shown.append(parameter("self", kind));
    py::dict annotations;
    py::list defaults;
    for (const Parameter& p : parameters) {
        py::dict details;
        if (p.annotation != nullptr) {
            annotations[p.name] = p.annotation;
            details["annotation"] = p.annotation;
        }
        // Only parameters marked here get a default. For __init__ with library_path, this yields
        // __defaults__ == (None,).
        if (p.defaults_to_none) {
            details["default"] = py::none();
            defaults.append(py::none());
        }
        shown.append(parameter(p.name, kind, **details));
    }
    py::dict signature_details;
    if (returns != nullptr) {
        annotations["return"] = returns;
        signature_details["return_annotation"] = returns;
    }

    // All fields are set before the object is tracked, because traverse reads them as soon as the
    // collector can see the object.
    auto* method = PyObject_GC_New(ShownMethod, method_type());
    if (method == nullptr) throw py::error_already_set();
    method->vectorcall = &call;
    method->impl = impl.inc_ref().ptr();
    method->defaults =
        defaults.empty() ? py::none().release().ptr() : py::tuple(defaults).release().ptr();
    method->dict = nullptr;
    PyObject_GC_Track(method);
    // Taking ownership here means an exception from any of the attribute assignments below
    // releases the object.
    const auto object = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
    object.attr("__name__") = name;
    // For IKFastSolver.compute_fk, this gives "IKFastSolver.compute_fk".
    object.attr("__qualname__") = py::str(cls.attr("__qualname__")) + py::str(".") + py::str(name);
    object.attr("__module__") = cls.attr("__module__");
    object.attr("__doc__") = impl.attr("__doc__");
    object.attr("__annotations__") = annotations;
    object.attr("__signature__") = inspect.attr("Signature")(shown, **signature_details);
    // Overwrites the class entry that was looked up above, so every later lookup finds this
    // object.
    cls.attr(name) = object;
}

}  // namespace velmora::kinlink
