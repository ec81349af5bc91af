#include "python/servodeck/arm_config.hpp"

#include <cmath>
#include <string>

#include "python/servodeck/convert.hpp"

namespace velmora::servodeck {
namespace {

// The attribute's six entries, refused with its name when it holds another number.
py::sequence six_entries(py::handle self, PyObject* name, const char* what) {
    const py::object value = self.attr(name);
    const std::size_t n = py::len(value);
    if (n != core::kJointCount || !py::isinstance<py::sequence>(value)) {
        throw py::value_error(std::string(PyUnicode_AsUTF8(name)) + " must hold six " + what +
                              ", one per joint; got " + py::repr(value).cast<std::string>());
    }
    return py::reinterpret_borrow<py::sequence>(value);
}

std::string entry_name(const char* name, std::size_t i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

}  // namespace

core::JointAddresses joint_addresses(py::handle self) {
    // Made once: a name made anew is hashed anew for every lookup.
    static PyObject* const name = PyUnicode_InternFromString("motor_address");
    const py::sequence entries = six_entries(self, name, "drive addresses");
    core::JointAddresses addresses{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        const py::object entry = entries[i];
        // Every drive start reads the addresses: plain integers in range go
        // without building the name that an error message would need.
        if (PyLong_CheckExact(entry.ptr())) {
            const long long value = PyLong_AsLongLong(entry.ptr());
            if (value >= 0 && value <= core::kMaxExtendedId) {
                addresses[i] = static_cast<std::uint32_t>(value);
                continue;
            }
            PyErr_Clear();
        }
        addresses[i] = to_identifier(entry, entry_name("motor_address", i).c_str());
    }
    return addresses;
}

core::JointRatios joint_ratios(py::handle self) {
    static PyObject* const name = PyUnicode_InternFromString("motor_ratios");
    const py::sequence entries = six_entries(self, name, "gear ratios");
    core::JointRatios ratios{};
    for (std::size_t i = 0; i < core::kJointCount; ++i) {
        ratios[i] = real_item(entries, i);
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
