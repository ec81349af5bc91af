// A method whose default values are shown in __defaults__, as a function written
// in Python shows them. pybind11's own methods have no such attribute, and the
// Cartesian targets' default lists are single objects that callers may inspect.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// The implementation as the method's own call reaches it: the object, then every
// argument after it in order, with the defaults in place of omitted ones.
using DirectCall = py::object (*)(Controller& c, PyObject* const* arguments);

// Binds `impl` (whose first argument is the object) as method `name` of `cls`;
// `defaults` holds the very objects that `impl` receives for omitted arguments.
// A call whose arguments match `parameters` (the names of `impl`'s, the object
// first) goes to `direct`; any other, such as one that `impl` refuses, to `impl`.
void def_with_shared_defaults(py::module_& m, py::class_<Controller>& cls, const char* name,
                              py::cpp_function impl, py::tuple defaults,
                              std::initializer_list<const char*> parameters, DirectCall direct);

namespace detail {
template <typename... Params>
constexpr std::size_t parameter_count(py::object (*)(Controller&, const Params&...)) {
    return sizeof...(Params);
}

template <auto Function, std::size_t... I>
py::object call_with(Controller& c, PyObject* const* arguments, std::index_sequence<I...>) {
    return Function(c, py::reinterpret_borrow<py::object>(arguments[I])...);
}
}  // namespace detail

// The DirectCall of a function that takes the controller and Python objects.
template <auto Function>
py::object direct_call(Controller& c, PyObject* const* arguments) {
    return detail::call_with<Function>(
        c, arguments, std::make_index_sequence<detail::parameter_count(Function)>{});
}

}  // namespace velmora::servodeck
