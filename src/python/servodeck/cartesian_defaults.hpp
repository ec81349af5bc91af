// The Cartesian targets' default lists are single objects, shared by every call, that callers
// may inspect in __defaults__ as they would a function written in Python.
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// Binds `impl` (whose first argument is the object) as method `name` of `cls`; `defaults`
// holds the very objects that `impl` receives for omitted arguments.
void def_with_shared_defaults(py::class_<Controller>& cls, const char* name, py::cpp_function impl,
                              py::tuple defaults);

}  // namespace velmora::servodeck
