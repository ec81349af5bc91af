#pragma once
// The methods of IKFastSolver as functions written in Python show themselves: defaults in
// __defaults__, annotations in __annotations__ (as texts, never evaluated) and a __signature__
// that carries both. pybind11's own methods have neither attribute.

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace velmora::kinlink {

namespace py = pybind11;

struct Parameter {
    const char* name;
    const char* annotation;  // nullptr: none
    bool defaults_to_none = false;
};

// Replaces the method `name` that pybind11 defined on `cls` by a function object that shows
// `parameters` (those after self) and `returns` (nullptr: no return annotation). Calls go
// straight to the pybind11 function, which takes and refuses arguments as it always has.
void show_as_python_method(py::handle cls, const char* name,
                           std::initializer_list<Parameter> parameters, const char* returns);

}  // namespace velmora::kinlink
