// The argument caster of a bound class whose objects must have run __init__.
// pybind11's own caster hands an object made by __new__ alone to the method as
// freshly allocated, never constructed storage; this one refuses such an object
// with a TypeError instead.
// Every method, property and direct call of the class loads its object through
// here, so this is the one check. pybind11 takes a custom caster only as a
// specialization of its type_caster, deriving from the one for bound classes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::glue {

namespace py = pybind11;

template <typename T>
class InitializedCaster : public py::detail::type_caster_base<T> {
    using Base = py::detail::type_caster_base<T>;

public:
    bool load(py::handle src, bool convert) {
        if (!Base::load(src, convert)) return false;
        if (PyObject_TypeCheck(src.ptr(), bound_type()) && !holds_state(src, this->value)) {
            refuse();
        }
        return true;
    }

    // The C++ state of `src`, an object of the class, or nullptr before __init__ set it.
    static T* state_of(py::handle src) {
        Base caster;
        if (!caster.load(src, false) || !holds_state(src, caster.value)) return nullptr;
        return static_cast<T*>(caster.value);
    }

private:
    // pybind11 knows a constructed object by its value, which it registers for the
    // object; an object whose __init__ never ran loads as bare storage, known to no one.
    static bool holds_state(py::handle src, void* value) {
        return py::cast(static_cast<T*>(value), py::return_value_policy::reference).is(src);
    }

    static PyTypeObject* bound_type() {
        // The class is registered before anything loads one of its objects.
        static PyTypeObject* const type =
            reinterpret_cast<PyTypeObject*>(py::type::of<T>().ptr());
        return type;
    }

    // Named for the bound class: a subclass's own __init__ may have run without it.
    [[noreturn]] static void refuse() {
        const std::string name = py::str(py::handle(reinterpret_cast<PyObject*>(bound_type()))
                                             .attr("__qualname__"));
        throw py::type_error(name + ".__init__() was not called: the instance is uninitialized");
    }
};

}  // namespace velmora::glue
