// Python numbers read as the core's doubles, the one way every module reads them.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace velmora::glue {

namespace py = pybind11;

// A number as a double, as float() takes it; anything else raises TypeError, as
// arithmetic would.
inline double to_real(py::handle value) {
    // What PyFloat_AsDouble does for an int, without the float it would make on the way.
    const double real = PyLong_CheckExact(value.ptr()) ? PyLong_AsDouble(value.ptr())
                                                       : PyFloat_AsDouble(value.ptr());
    if (real == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return real;
}

// `sequence[i]` as a double; a list or tuple is read in place, looked at anew for
// every item because reading one as a number may run code that changes it.
inline double real_item(const py::object& sequence, std::size_t i) {
    PyObject* items = sequence.ptr();
    if ((PyList_CheckExact(items) || PyTuple_CheckExact(items)) &&
        i < static_cast<std::size_t>(Py_SIZE(items))) {
        PyObject* item = PySequence_Fast_ITEMS(items)[i];
        if (PyFloat_CheckExact(item)) return PyFloat_AS_DOUBLE(item);
        return to_real(py::reinterpret_borrow<py::object>(item));  // held while its own code runs
    }
    return to_real(sequence[py::int_(i)]);
}

// Items 0 to N - 1 of a sequence (IndexError when it is shorter).
template <std::size_t N>
std::array<double, N> first_reals(const py::object& sequence) {
    std::array<double, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = real_item(sequence, i);
    return values;
}

// Every item of an iterable.
inline std::vector<double> reals(py::handle iterable) {
    std::vector<double> values;
    for (py::handle item : py::iter(iterable)) values.push_back(to_real(item));
    return values;
}

// The values of an exact list of `out.size()` numbers (floats and ints, as numpy
// takes them). False, with nothing raised, for a list of another length or other items.
inline bool read_number_list(py::handle list, std::span<double> out) {
    PyObject* items = list.ptr();
    if (!PyList_CheckExact(items) ||
        PyList_GET_SIZE(items) != static_cast<py::ssize_t>(out.size())) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        PyObject* item = PyList_GET_ITEM(items, static_cast<py::ssize_t>(i));
        if (!PyFloat_Check(item) && !PyLong_Check(item)) return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = to_real(PyList_GET_ITEM(items, static_cast<py::ssize_t>(i)));
    }
    return true;
}

// A whole double as int() makes it: any size; ValueError for a value that is
// not a number, OverflowError for an infinity.
inline py::int_ whole_number(double value) {
    PyObject* number = PyLong_FromDouble(value);
    if (number == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(number);
}

}  // namespace velmora::glue
