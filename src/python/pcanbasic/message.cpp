// TPCANMsg: one CAN frame, with fields checked on assignment instead of silently wrapped.
#include <stdexcept>
#include <string>

#include "can/frame_text.hpp"
#include "python/pcanbasic/glue.hpp"

namespace velmora::pcanbasic {

namespace {

using can::Frame;

// The largest 29-bit identifier; ID is checked against it whatever MSGTYPE says.
constexpr long long kMaxExtendedId = 0x1FFFFFFF;
constexpr long long kMaxByte = 0xFF;
constexpr std::size_t kDataBytes = 8;

// Accepts anything index_of accepts. An int beyond 64 bits raises std::overflow_error, which
// pybind11 turns into OverflowError. A 64-bit value outside 0..max raises ValueError. For example,
// LEN = 9 gives "TPCANMsg.LEN must be in 0..8, got 9", and ID = 2**70 gives OverflowError.
long long checked(py::handle value, long long max, const char* field) {
    const py::int_ index = index_of(value);
    const auto n = within_64_bits(index);
    if (n && *n >= 0 && *n <= max) return *n;
    const std::string text = std::string("TPCANMsg.") + field + " must be in 0.." +
                             std::to_string(max) + ", got " + int_text(index);
    if (!n) throw std::overflow_error(text);
    throw py::value_error(text);
}

void set_data(Frame& f, py::handle values) {
    // str is refused explicitly because it is a sequence. bytes passes, since its items are ints.
    if (PyUnicode_Check(values.ptr()) || !PySequence_Check(values.ptr()))
        throw py::type_error("TPCANMsg.DATA takes a tuple or list of byte values");
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(values);
    if (seq.size() > kDataBytes)
        throw py::value_error("TPCANMsg.DATA holds at most 8 bytes, got " +
                              std::to_string(seq.size()));
    // Filled in a local array so that a bad value midway leaves f.data untouched. Slots past the
    // given values stay 0, so [1, 2] becomes (1, 2, 0, 0, 0, 0, 0, 0).
    std::array<std::uint8_t, kDataBytes> data{};
    for (std::size_t i = 0; i < seq.size(); ++i)
        data[i] = static_cast<std::uint8_t>(checked(seq[i], kMaxByte, "DATA values"));
    f.data = data;
}

py::tuple get_data(const Frame& f) {
    // All eight bytes are always returned, whatever LEN says.
    py::tuple t(kDataBytes);
    for (std::size_t i = 0; i < kDataBytes; ++i) t[i] = py::int_(f.data[i]);
    return t;
}

}  // namespace

void bind_message(py::module_& m) {
    py::class_<Frame>(m, "TPCANMsg",
                      "One CAN frame. ID: identifier (up to 29 bits); LEN: payload length 0..8; "
                      "MSGTYPE: message-type flags (PCAN_MESSAGE_EXTENDED.value for 29-bit "
                      "identifiers); DATA: 8 bytes, set from a tuple or list of up to 8 values "
                      "0..255 (the rest become 0). Out-of-range values raise ValueError.")
        .def(py::init<>())
        .def_property(
            "ID", [](const Frame& f) { return f.id; },
            [](Frame& f, py::handle v) {
                f.id = static_cast<std::uint32_t>(checked(v, kMaxExtendedId, "ID"));
            })
        .def_property(
            "LEN", [](const Frame& f) { return f.len; },
            [](Frame& f, py::handle v) {
                // LEN is checked only against 0..8 and is not tied to how many DATA values were
                // given.
                f.len = static_cast<std::uint8_t>(checked(v, kDataBytes, "LEN"));
            })
        .def_property(
            "MSGTYPE", [](const Frame& f) { return f.msgtype; },
            [](Frame& f, py::handle v) {
                f.msgtype = static_cast<std::uint8_t>(checked(v, kMaxByte, "MSGTYPE"));
            })
        .def_property("DATA", &get_data, &set_data)
        .def("__repr__", &can::frame_text);
}

}  // namespace velmora::pcanbasic
