// A method whose default values are shown in __defaults__, as a function written
// in Python shows them. pybind11's own methods have no such attribute, and the
// Cartesian targets' default lists are single objects that callers may inspect.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// Binds `impl` (whose first argument is the object) as method `name` of `cls`;
// `defaults` holds the very objects that `impl` receives for omitted arguments.
void def_with_shared_defaults(py::module_& m, py::class_<Controller>& cls, const char* name,
                              py::cpp_function impl, py::tuple defaults);

}  // namespace velmora::servodeck
