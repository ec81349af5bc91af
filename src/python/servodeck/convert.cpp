/*
 * Turns the Python arguments of the controller's methods into checked bus fields, and turns core
 * results back into Python objects. Integers pass through PyNumber_Index, so objects with
 * __index__ are accepted while floats and strings raise TypeError. A value outside its field's
 * range raises ValueError naming the argument.
 */
#include "python/servodeck/convert.hpp"

#include <string>

namespace velmora::servodeck {
namespace {

constexpr int kMaxByte = 0xFF;
constexpr int kMaxWord = 0xFFFF;

// PyNumber_Index returns a new reference, which reinterpret_steal takes over so it is released
// exactly once; on failure the pending Python error is rethrown unchanged.
py::int_ as_index(py::handle value) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(index);
}

// The range test runs on Python ints before the cast, so a value such as 2**70 is refused instead
// of overflowing int64; to_byte(300, "x") raises "x must lie in 0 to 255, got 300".
std::int64_t checked(py::handle value, std::int64_t maximum, const std::string& what) {
    const py::int_ index = as_index(value);
    const py::int_ low(0);
    const py::int_ high(maximum);
    if (index < low || index > high) {
        throw py::value_error(what + " must lie in 0 to " + std::to_string(maximum) + ", got " +
                              py::repr(index).cast<std::string>());
    }
    return index.cast<std::int64_t>();
}

}  // namespace

bool truthy(py::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

std::uint8_t to_byte(py::handle value, const char* name) {
    return static_cast<std::uint8_t>(checked(value, kMaxByte, name));
}

std::uint16_t to_word(py::handle value, const char* name) {
    return static_cast<std::uint16_t>(checked(value, kMaxWord, name));
}

std::uint64_t low_bits(py::handle value, int bits) {
    // The mask is built in C++ (bits = 32 gives 0xFFFFFFFF) and the & runs in Python, so -1 yields
    // 4294967295.
    const py::int_ mask((std::uint64_t{1} << bits) - 1);
    return py::int_(as_index(value) & mask).cast<std::uint64_t>();
}

std::uint32_t to_identifier(py::handle value, const char* name) {
    return static_cast<std::uint32_t>(checked(value, core::kMaxExtendedId, name));
}

core::Payload to_payload(py::handle data) {
    const py::sequence bytes = py::reinterpret_borrow<py::sequence>(data);
    const std::size_t n = py::len(data);
    // The length is checked before any element is read, so an empty or too long sequence raises
    // without converting anything.
    if (n == 0 || n > core::kMaxPayload) {
        throw py::value_error("a payload holds one to eight bytes, got " + std::to_string(n));
    }
    core::Payload payload;
    for (std::size_t i = 0; i < n; ++i) payload.push_back(to_byte(bytes[i], "payload byte"));
    return payload;
}

py::tuple to_python(const core::Payload& payload) {
    py::tuple data(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) data[i] = py::int_(payload[i]);
    return data;
}

py::list to_python(const core::AngleList& angles) {
    py::list list;
    for (const auto& angle : angles) {
        // A missing angle stays None in the list rather than being dropped, so every position
        // keeps its joint index.
        list.append(angle ? py::object(py::float_(*angle)) : py::object(py::none()));
    }
    return list;
}

py::object to_python(const core::MessageValue& value) {
    struct Visitor {
        py::object operator()(const std::string& text) const { return py::str(text); }
        py::object operator()(std::int64_t number) const { return py::int_(number); }
        py::object operator()(double number) const { return py::float_(number); }
        py::object operator()(const core::AngleList& angles) const { return to_python(angles); }
        py::object operator()(const core::Payload& payload) const { return to_python(payload); }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace velmora::servodeck
