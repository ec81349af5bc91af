/*
 * Converts and checks Python arguments before they reach the kinematics library. to_float64 is the
 * general path: exact lists and tuples of plain numbers are read item by item, and anything else
 * goes through numpy's forced float64 conversion, which also records the dimension count that
 * require_one_dimension checks. read_float64_array is the fast path for an exact native float64
 * ndarray of a known shape, and it returns false instead of raising so the caller can fall back to
 * to_float64. The refusal helpers set a Python exception and throw error_already_set, so pybind11
 * hands that exception to the caller as it is.
 */
#include "python/kinlink/solver_arguments.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora::kinlink {
namespace {

// Only an exact list or tuple qualifies, so subclasses and arrays take numpy's route. The items
// are checked with the non-exact checks, so int and float subclasses, bool among them, pass. An
// empty list passes too and gives no values.
bool is_flat_number_sequence(py::handle obj) {
    if (!PyList_CheckExact(obj.ptr()) && !PyTuple_CheckExact(obj.ptr())) {
        return false;
    }
    const auto items = py::reinterpret_borrow<py::sequence>(obj);
    return std::all_of(items.begin(), items.end(), [](py::handle item) {
        return PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr());
    });
}

// Expects a TypeError to be set already. On 3.12 and later the note is added to the raised
// exception itself, which keeps its message. Older versions replace it with a new TypeError whose
// text is the old message, ". ", then the note.
void append_subclass_note(PyTypeObject* expected) {
    const std::string note =
        std::string("Subclasses of built-in types are refused; pass an exact ") +
        expected->tp_name + ".";
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* error = PyErr_GetRaisedException();
    PyObject* added = PyObject_CallMethod(error, "add_note", "s", note.c_str());
    Py_XDECREF(added);
    PyErr_SetRaisedException(error);
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const std::string message = py::str(value).cast<std::string>() + ". " + note;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_SetString(PyExc_TypeError, message.c_str());
#endif
}

// Whether obj is an instance of exactly numpy.ndarray.
bool is_exact_ndarray(py::handle obj) {
    // Held for the module's life: numpy is never unloaded once imported.
    static PyObject* const ndarray =
        py::object(py::module_::import("numpy").attr("ndarray")).release().ptr();
    // Comparing type pointers, not isinstance, sends ndarray subclasses such as numpy.matrix to
    // the general conversion.
    return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray);
}

}  // namespace

// For example, [1, 2.5] gives {1.0, 2.5} with ndim 1 without touching numpy. [[1, 2], [3, 4]]
// fails the flat check, so numpy gives ndim 2 and {1, 2, 3, 4} in row order. A bare 3.0 gives ndim
// 0 and one value.
Float64Values to_float64(py::handle obj) {
    Float64Values result;
    if (is_flat_number_sequence(obj)) {
        const auto items = py::reinterpret_borrow<py::sequence>(obj);
        result.values.reserve(items.size());
        for (py::handle item : items) {
            result.values.push_back(glue::to_real(item));
        }
        return result;
    }
    // Throws numpy's own error when the conversion fails.
    const py::array_t<double, py::array::c_style | py::array::forcecast> array(
        py::reinterpret_borrow<py::object>(obj));
    // The dimension count is kept because the flat values alone cannot show that the input was
    // nested.
    result.ndim = array.ndim();
    // c_style makes the converted array contiguous in row-major order, so one pointer range copies
    // every element in order.
    result.values.assign(array.data(), array.data() + array.size());
    return result;
}

bool read_float64_array(py::handle obj, std::span<const py::ssize_t> shape, std::span<double> out) {
    if (!is_exact_ndarray(obj)) {
        return false;
    }
    // numpy's float64 descriptor in native byte order is one shared object; an array whose dtype
    // merely compares equal to it takes the general conversion.
    static PyObject* const native_float64 = py::dtype::of<double>().release().ptr();
    const auto array = py::reinterpret_borrow<py::array>(obj);
    // A dtype check alone is not enough: the number of dimensions must equal the length of shape
    // before the per-axis sizes are compared.
    if (!array.dtype().is(py::handle(native_float64)) ||
        array.ndim() != static_cast<py::ssize_t>(shape.size())) {
        return false;
    }
    // Every axis must match exactly: with shape {3, 3}, a (3, 1) or (1, 3, 3) array is refused.
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (array.shape(static_cast<py::ssize_t>(d)) != shape[d]) {
            return false;
        }
    }
    // One or two dimensions; a vector is one row.
    const py::ssize_t rows = shape.size() == 2 ? shape[0] : 1;
    const py::ssize_t columns = shape.back();
    const py::ssize_t row_stride = shape.size() == 2 ? array.strides(0) : 0;
    const py::ssize_t column_stride = array.strides(static_cast<py::ssize_t>(shape.size() - 1));
    const char* data = static_cast<const char*>(array.data());
    double* next = out.data();
    for (py::ssize_t r = 0; r < rows; ++r) {
        const char* row = data + r * row_stride;
        for (py::ssize_t c = 0; c < columns; ++c) {
            // memcpy: the array's data need not be aligned for a double.
            std::memcpy(next++, row + c * column_stride, sizeof(double));
        }
    }
    return true;
}

// The message follows CPython's own argument type error. %.200s caps each name at 200 characters.
void require_exact_type(py::handle value, PyTypeObject* expected, const char* argument_name) {
    if (Py_TYPE(value.ptr()) == expected) {
        return;
    }
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 argument_name, expected->tp_name, Py_TYPE(value.ptr())->tp_name);
    // The subclass note is added only when value is an instance of a subclass of expected; an
    // unrelated type gets the plain message.
    if (PyObject_TypeCheck(value.ptr(), expected)) {
        append_subclass_note(expected);
    }
    throw py::error_already_set();
}

// For example, a nested list given as argument 2 yields "argument 2: array must have 1
// dimension(s), got 2".
void require_one_dimension(const Float64Values& argument, int position) {
    if (argument.ndim != 1) {
        raise_python_error(PyExc_TypeError, "argument " + std::to_string(position) +
                                                ": array must have 1 dimension(s), got " +
                                                std::to_string(argument.ndim));
    }
}

// Each call allocates a new array, so a result never shares memory with the values it was built
// from.
py::array_t<double> new_vector(std::span<const double> values) {
    py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// The nine values fill a C-ordered 3×3 array, so row_major[3] lands at [1][0].
py::array_t<double> new_matrix3(std::span<const double, 9> row_major) {
    py::array_t<double> array({3, 3});
    std::copy(row_major.begin(), row_major.end(), array.mutable_data());
    return array;
}

// The exception is set first and then thrown as error_already_set, so pybind11 passes type and
// message to Python unchanged.
void raise_python_error(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

}  // namespace velmora::kinlink
