#pragma once
// Argument checks and conversions at the boundary between Python callers and the library.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/common/numbers.hpp"

#include <span>
#include <vector>

namespace velmora::kinlink {

namespace py = pybind11;

// A fresh float64 copy of an argument, row-major, with the number of dimensions numpy gives it.
struct Float64Values {
    std::vector<double> values;
    py::ssize_t ndim = 1;
};

// Converts as numpy.array(obj, dtype=float64) would; flat lists and tuples of numbers skip numpy.
Float64Values to_float64(py::handle obj);

using glue::read_number_list;

// The values of an exact numpy float64 array of `shape` (one or two dimensions, `out` as many
// values), read in place through its strides, row by row. False, with nothing raised, for any
// other object, type, byte order or shape.
bool read_float64_array(py::handle obj, std::span<const py::ssize_t> shape, std::span<double> out);

// Refuses anything but an instance of exactly `expected` with Python's usual argument type error.
void require_exact_type(py::handle value, PyTypeObject* expected, const char* argument_name);

// Refuses an argument that the library would read as a flat array but that is not one-dimensional.
void require_one_dimension(const Float64Values& argument, int position);

py::array_t<double> new_vector(std::span<const double> values);
py::array_t<double> new_matrix3(std::span<const double, 9> row_major);

[[noreturn]] void raise_python_error(PyObject* type, const std::string& message);

}  // namespace velmora::kinlink
