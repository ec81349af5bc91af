/*
 * Reads the object's motor_address and motor_ratios attributes into the core's fixed six-joint
 * arrays. Every entry goes through to_identifier or to_real. The result is refused with a
 * ValueError naming the attribute or entry when the length is not six, when the attribute is not a
 * sequence, or when a ratio is zero or not finite.
 */
#include "servodeck_arm_config.hpp"

#include <cmath>
#include <string>

#include "servodeck_convert.hpp"

namespace velmora::servodeck {
namespace {

// The attribute's six entries, refused with its name when it holds another number.
py::sequence six_entries(py::handle self, const char* name, const char* what) {
    const py::object value = self.attr(name);
    // py::len runs before the sequence check, so a value with no length fails here with Python's
    // own TypeError rather than this function's ValueError.
    const std::size_t n = py::len(value);
    if (n != core::kJointCount || !py::isinstance<py::sequence>(value)) {
        throw py::value_error(std::string(name) + " must hold six " + what + ", one per joint; got " +
                              py::repr(value).cast<std::string>());
    }
    return py::reinterpret_borrow<py::sequence>(value);
}

// Labels an entry as Python would index it: "motor_ratios" and 2 give "motor_ratios[2]".
std::string entry_name(const char* name, std::size_t i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

}  // namespace

core::JointAddresses joint_addresses(py::handle self) {
    const py::sequence entries = six_entries(self, "motor_address", "drive addresses");
    core::JointAddresses addresses{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        // The entry's label goes to to_identifier, so a bad address is reported by its position in
        // the list.
        addresses[i] = to_identifier(entries[i], entry_name("motor_address", i).c_str());
    }
    return addresses;
}

core::JointRatios joint_ratios(py::handle self) {
    const py::sequence entries = six_entries(self, "motor_ratios", "gear ratios");
    core::JointRatios ratios{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        ratios[i] = to_real(entries[i]);
        // A reading is divided by its joint's ratio.
        if (!std::isfinite(ratios[i]) || ratios[i] == 0) {
            throw py::value_error(entry_name("motor_ratios", i) +
                                  " must be a finite, non-zero number, got " +
                                  py::repr(entries[i]).cast<std::string>());
        }
    }
    return ratios;
}

}  // namespace velmora::servodeck
