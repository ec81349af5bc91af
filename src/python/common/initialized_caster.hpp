// The argument caster of a bound class whose objects must have run __init__.
// pybind11's own caster hands an object made by __new__ alone to the method as
// freshly allocated, never constructed storage; this one refuses such an
// object with a TypeError instead. Every method, property and direct call of
// the class loads its object through here, so this is the one check.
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
        if (this->typeinfo != nullptr && PyObject_TypeCheck(src.ptr(), this->typeinfo->type) &&
            !constructed(src)) {
            refuse(this->typeinfo->type);
        }
        return Base::load(src, convert);
    }

private:
    bool constructed(py::handle src) const {
        auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
        if (inst->simple_layout) return inst->simple_holder_constructed;
        const auto v_h = inst->get_value_and_holder(this->typeinfo, false);
        return v_h && v_h.holder_constructed();
    }

    // Named for the bound class: a subclass's own __init__ may have run without it.
    [[noreturn]] static void refuse(PyTypeObject* bound) {
        const std::string name =
            py::str(py::handle(reinterpret_cast<PyObject*>(bound)).attr("__qualname__"));
        throw py::type_error(name + ".__init__() was not called: the instance is uninitialized");
    }
};

}  // namespace velmora::glue
