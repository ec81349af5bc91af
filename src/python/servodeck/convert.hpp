// Conversions at the boundary between Python values and the controller core: the
// bus's values, payloads and messages (numbers are read as every module reads them).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/messages/messages.hpp"
#include "core/protocol/drive_protocol.hpp"
#include "python/common/numbers.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

using glue::real_item;
using glue::reals;
using glue::to_real;
using glue::whole_number;
// A name made once and interned, for lookups that run on every call.
inline py::str interned(const char* text) {
    PyObject* made = PyUnicode_InternFromString(text);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(made);
}
// Python's truth of a value; what its __bool__ raises goes on.
bool truthy(py::handle value);
// An integer argument that goes on the bus as one byte, unchanged.
std::uint8_t to_byte(py::handle value, const char* name);
// An integer argument that goes on the bus as two bytes (0 to 65535).
std::uint16_t to_word(py::handle value, const char* name);
// The integer's low `bits` bits, as Python's `value & mask` gives them
// (so negative values wrap in two's complement).
std::uint64_t low_bits(py::handle value, int bits);
// A 29-bit frame identifier.
std::uint32_t to_identifier(py::handle value, const char* name = "address");
// One to eight byte values.
core::Payload to_payload(py::handle data);
// A payload as the tuple of byte values a host's Write or WriteMessages takes.
py::tuple to_python(const core::Payload& payload);

py::object to_python(const core::MessageValue& value);
py::list to_python(const core::AngleList& angles);

}  // namespace velmora::servodeck
