// The arm's configuration as the object holds it at the moment of a call: a
// host may renumber its drives or change a ratio between calls, and the next
// call goes by what it finds.
#pragma once

#include <pybind11/pybind11.h>

#include "core/arm/arm_constants.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// `motor_address`: six CAN identifiers (29-bit), joint 1 first. ValueError or
// TypeError, naming the entry, for anything else.
core::JointAddresses joint_addresses(py::handle self);

// `motor_ratios`: six finite, non-zero numbers, joint 1 first; ValueError or
// TypeError, naming the entry, for anything else.
core::JointRatios joint_ratios(py::handle self);

}  // namespace velmora::servodeck
