// Shared pieces of the PCANBasic extension module's glue.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "can/pcan_api.hpp"
#include "python/common/gil_release.hpp"

namespace velmora::pcanbasic {

namespace py = pybind11;
using can::StatusCode;

void bind_values(py::module_& m);
void bind_message(py::module_& m);
void bind_channel_services(py::module_& m);
void bind_simulation(py::module_& m);
void bind_exit_step(py::module_& m);

// The status object for a code (shared objects for plain codes); `detail` says why, for people.
py::object status_object(StatusCode code, const std::string& detail = {});
// A status object or an int naming one of this layer's statuses; ValueError otherwise.
StatusCode status_code_of(py::handle status);
// The meaning of a status (with why it happened, when the object knows); ValueError as above.
std::string status_meaning_of(py::handle status);
// A channel handle object or an int; OverflowError for an int beyond 64 bits.
std::uint16_t channel_of(py::handle channel);
py::object handle_object(std::uint16_t channel);

// An int-like object (int, handle, status, message type) as an int; TypeError otherwise.
py::int_ index_of(py::handle value);
// Its value, when it fits 64 bits; no value of this layer lies beyond.
std::optional<long long> within_64_bits(const py::int_& n);
// The integer behind an int-like object, for the argument `what`, which lies in `range`:
// OverflowError, naming both, for one beyond 64 bits.
long long integer_of(py::handle value, const std::string& what, const char* range);
// An int as a refusal shows it (one too long to write out is said to be so).
std::string int_text(const py::int_& n);

using glue::without_gil;

}  // namespace velmora::pcanbasic
