// Conversions at the boundary between Python values and the controller core.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/messages/messages.hpp"
#include "core/protocol/drive_protocol.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// A number as a double; anything else raises TypeError, as arithmetic would.
double to_real(py::handle value);
// A whole double as int() makes it: any size; ValueError for a value that is
// not a number, OverflowError for an infinity.
py::int_ whole_number(double value);
// `sequence[i]` as a double; a list or tuple is read in place, looked at anew for
// every item because reading one as a number may run code that changes it.
double real_item(const py::object& sequence, std::size_t i);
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
