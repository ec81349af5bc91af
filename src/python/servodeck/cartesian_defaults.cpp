#include "python/servodeck/cartesian_defaults.hpp"

#include <structmember.h>

#if __has_include(<pybind11/detail/exception_translation.h>)
#include <pybind11/detail/exception_translation.h>
#endif

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::servodeck {
namespace {

// A function object as Python's own functions are to a class: read from the
// class it is itself, read from an object it binds to it (a plain bound
// method), and it shows its defaults in __defaults__. Its vectorcall sorts the
// arguments itself and calls the C++ implementation, so the method costs what a
// built-in one costs; a call it cannot sort goes to the pybind11 function,
// which gives the same result and refuses as it always has.
struct MethodWithDefaults {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* impl;        // the implementation, taking the object first
    PyObject* defaults;    // the very objects `impl` receives for omitted arguments
    PyObject* parameters;  // interned names of the arguments, the object first
    DirectCall direct;
    PyObject* dict;  // __name__, __qualname__, __signature__, ...
};

// Enough for the Cartesian targets; a method with more is refused when it is defined.
constexpr Py_ssize_t kMaxDirectParameters = 8;

// pybind11 begins its refusal of arguments with the function's name, and the
// implementation has none of its own: the method's is put in, as Python shows a
// method's name when it refuses a call.
void name_the_refusal(PyObject* callable) {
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

PyObject* call_impl(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                    PyObject* kwnames) {
    PyObject* result = PyObject_Vectorcall(reinterpret_cast<MethodWithDefaults*>(callable)->impl,
                                           args, nargsf, kwnames);
    if (result == nullptr) name_the_refusal(callable);
    return result;
}

#if __has_include(<pybind11/detail/exception_translation.h>)
// The position of the argument `name`, or -1. Callers' keywords are interned as
// ours are, so identity settles nearly every name.
Py_ssize_t parameter_index(PyObject* parameters, PyObject* name) {
    const Py_ssize_t count = PyTuple_GET_SIZE(parameters);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyTuple_GET_ITEM(parameters, i) == name) return i;
    }
    if (!PyUnicode_CheckExact(name)) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyUnicode_Compare(PyTuple_GET_ITEM(parameters, i), name) == 0) return i;
    }
    return -1;
}

PyObject* call_direct(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) {
    auto* method = reinterpret_cast<MethodWithDefaults*>(callable);
    const Py_ssize_t count = PyTuple_GET_SIZE(method->parameters);
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t first_default = count - PyTuple_GET_SIZE(method->defaults);
    if (given > count) return call_impl(callable, args, nargsf, kwnames);
    std::array<PyObject*, kMaxDirectParameters> arguments{};
    std::copy(args, args + given, arguments.begin());
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        const Py_ssize_t i = parameter_index(method->parameters, PyTuple_GET_ITEM(kwnames, k));
        if (i < 0 || arguments[i] != nullptr) return call_impl(callable, args, nargsf, kwnames);
        arguments[i] = args[given + k];
    }
    for (Py_ssize_t i = given; i < count; ++i) {
        if (arguments[i] != nullptr) continue;
        if (i < first_default) return call_impl(callable, args, nargsf, kwnames);
        arguments[i] = PyTuple_GET_ITEM(method->defaults, i - first_default);
    }
    // What pybind11's dispatcher makes of an exception, made here the same way;
    // loading the object may refuse it too.
    try {
        py::detail::make_caster<Controller> self;
        if (!self.load(arguments[0], true)) return call_impl(callable, args, nargsf, kwnames);
        return method->direct(py::detail::cast_op<Controller&>(self), arguments.data() + 1)
            .release()
            .ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}
#else
// Without the dispatcher's translation of exceptions at hand, every call goes
// through the pybind11 function.
PyObject* call_direct(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) {
    return call_impl(callable, args, nargsf, kwnames);
}
#endif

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
    Py_VISIT(m->parameters);
    Py_VISIT(m->dict);
    return 0;
}

int clear(PyObject* self) {
    auto* m = reinterpret_cast<MethodWithDefaults*>(self);
    Py_CLEAR(m->impl);
    Py_CLEAR(m->defaults);
    Py_CLEAR(m->parameters);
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
            static_cast<int>(sizeof(MethodWithDefaults)),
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

void def_with_shared_defaults(py::module_&, py::class_<Controller>& cls, const char* name,
                              py::cpp_function impl, py::tuple defaults,
                              std::initializer_list<const char*> parameters, DirectCall direct) {
    if (static_cast<Py_ssize_t>(parameters.size()) > kMaxDirectParameters ||
        defaults.size() > parameters.size()) {
        throw std::logic_error(std::string(name) +
                               ": more parameters than a direct call sorts, "
                               "or more defaults than parameters");
    }
    py::tuple names(parameters.size());
    std::size_t index = 0;
    for (const char* parameter : parameters) {
        PyObject* interned = PyUnicode_InternFromString(parameter);
        if (interned == nullptr) throw py::error_already_set();
        PyTuple_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(index++), interned);
    }
    PyTypeObject* type = method_type();
    auto* method = PyObject_GC_New(MethodWithDefaults, type);
    if (method == nullptr) throw py::error_already_set();
    method->vectorcall = &call_direct;
    method->impl = impl.release().ptr();
    method->defaults = defaults.release().ptr();
    method->parameters = names.release().ptr();
    method->direct = direct;
    method->dict = nullptr;
    PyObject_GC_Track(method);
    const auto object = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method));
    object.attr("__name__") = name;
    object.attr("__qualname__") = py::str(cls.attr("__qualname__")) + py::str(".") + py::str(name);
    cls.attr(name) = object;
}

}  // namespace velmora::servodeck
