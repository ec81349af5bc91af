// Catalogue messages with one named field whose value is a Python object, shown
// as the host shows it (a fraction, an elapsed time, an exception's text, a list).
#pragma once

#include <pybind11/pybind11.h>

#include "python/servodeck/messages.hpp"

namespace velmora::servodeck {

inline void say_field(py::handle self, const char* key, const char* field, const py::object& value) {
    py::dict kwargs;
    kwargs[field] = value;
    print_line(translate(self, py::str(key), kwargs));
}

}  // namespace velmora::servodeck
