// Channel handles, bit rates, message types and statuses: small value objects that compare with
// `==`, convert with int() and print their names.
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>

#include "can/adapter.hpp"
#include "can/status.hpp"
#include "python/pcanbasic/glue.hpp"

namespace velmora::pcanbasic {

namespace {

// The Tag parameter makes three distinct C++ types from one template, so pybind11 can register
// three separate Python classes.
template <class Tag>
struct NamedValue {
    std::uint32_t value;
    // Empty for objects built from Python or for unnamed channels; repr then shows the class name
    // and the number in hex.
    std::string name;
};
struct HandleTag {};
struct BaudrateTag {};
struct MessageTypeTag {};
using Handle = NamedValue<HandleTag>;
using Baudrate = NamedValue<BaudrateTag>;
using MessageType = NamedValue<MessageTypeTag>;

struct Status {
    StatusCode code;
    // Extra text, such as Initialize's detail, carried into str() and repr() through
    // status_meaning.
    std::string detail;
};

std::string status_meaning(const Status& s) { return can::status_meaning(s.code, s.detail); }

// An int beyond 64 bits equals none of these values, which all lie in 0 .. 2**32 - 1.
constexpr long long kNoneOfOurs = -1;

// Equal to the same kind of object with the same number, or to that plain int.
template <class T>
std::optional<long long> comparable(py::handle other, long long (*number)(const T&)) {
    // An object of the same kind gives its own number. Any other kind, such as a TPCANStatus
    // compared with a TPCANHandle, gets nullopt, and the operator then returns NotImplemented.
    if (py::isinstance<T>(other)) return number(other.cast<const T&>());
    // PyLong_Check is true for bool too, so True compares as 1. An int beyond 64 bits becomes -1,
    // which matches no value.
    if (PyLong_Check(other.ptr())) {
        return within_64_bits(py::reinterpret_borrow<py::int_>(other)).value_or(kNoneOfOurs);
    }
    return std::nullopt;
}

template <class T, class Cls>
void def_value_protocol(Cls& cls, long long (*number)(const T&)) {
    // __index__ lets these objects stand wherever Python wants an int, index_of included.
    cls.def("__int__", number)
        .def("__index__", number)
        .def("__hash__", [number](const T& self) { return py::hash(py::int_(number(self))); })
        .def("__eq__",
             [number](const T& self, py::handle other) -> py::object {
                 auto n = comparable<T>(other, number);
                 // NotImplemented lets Python try the other operand and then fall back to
                 // identity, so comparing with a str gives False and not an error.
                 if (!n) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(*n == number(self));
             })
        .def("__ne__", [number](const T& self, py::handle other) -> py::object {
            auto n = comparable<T>(other, number);
            if (!n) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(*n != number(self));
        });
}

template <class T>
void bind_named(py::module_& m, const char* cls_name, const char* doc) {
    py::class_<T> cls(m, cls_name, doc);
    // Values built from Python get an empty name. TPCANHandle(81) therefore equals PCAN_USBBUS1 if
    // the numbers match, but its repr shows the hex form.
    cls.def(py::init([](std::uint32_t v) { return T{v, ""}; }), py::arg("value"))
        .def_property_readonly("value", [](const T& self) { return self.value; })
        .def("__repr__", [cls_name](const T& self) {
            if (!self.name.empty()) return self.name;
            return std::string(cls_name) + "(" + can::hex_number(self.value) + ")";
        });
    def_value_protocol<T>(cls, [](const T& self) { return static_cast<long long>(self.value); });
}

// Strong references kept for the life of the process (never released at exit, like the
// module's own globals in a static extension).
std::array<PyObject*, 6>& handle_objects() {
    // One slot per USB channel, filled by bind_values and empty until then. handle_object reads
    // them only for valid channels.
    static std::array<PyObject*, 6> objects{};
    return objects;
}
std::array<PyObject*, 16>& status_objects() {
    // Indexed by status code. Codes of 16 and above are never cached, so status_object builds a
    // new object for them on each call.
    static std::array<PyObject*, 16> objects{};
    return objects;
}

}  // namespace

py::int_ index_of(py::handle value) {
    // PyNumber_Index accepts ints, bools and anything with __index__; a float sets TypeError. The
    // result is a new reference, which reinterpret_steal takes over.
    PyObject* n = PyNumber_Index(value.ptr());
    if (n == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(n);
}

std::optional<long long> within_64_bits(const py::int_& n) {
    int overflow = 0;
    // overflow becomes nonzero when the int lies outside long long, so 2**63 gives nullopt while
    // 2**63 - 1 fits.
    const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return value;
}

std::string int_text(const py::int_& n) {
    try {
        // repr of a very long int can raise ValueError under Python's digit limit.
        return py::repr(n).cast<std::string>();
    } catch (py::error_already_set&) {
        // More digits than the interpreter writes out (4300 from 3.11 on).
        return "an integer too long to write out";
    }
}

long long integer_of(py::handle value, const std::string& what, const char* range) {
    const py::int_ n = index_of(value);
    // For example, 2**70 passed as Channel raises OverflowError "Channel must be in 0..65535, got"
    // followed by its digits.
    if (const auto fits = within_64_bits(n)) return *fits;
    throw std::overflow_error(what + " must be in " + range + ", got " + int_text(n));
}

py::object status_object(StatusCode code, const std::string& detail) {
    // The cache is used only with no detail, a code below 16 and a filled slot. Either way the
    // object returned compares equal to the constant.
    if (detail.empty() && code < status_objects().size() && status_objects()[code])
        return py::reinterpret_borrow<py::object>(status_objects()[code]);
    return py::cast(Status{code, detail});
}

StatusCode status_code_of(py::handle status) {
    // A TPCANStatus gives its code as it is, without the find_status check that plain ints face
    // below.
    if (py::isinstance<Status>(status)) return status.cast<const Status&>().code;
    const py::int_ n = index_of(status);
    const auto value = within_64_bits(n);
    // Statuses are 32 bits: a number beyond them is none, whatever its low bits say.
    if (!value || *value < 0 || *value > std::numeric_limits<StatusCode>::max() ||
        !can::find_status(static_cast<StatusCode>(*value)))
        throw py::value_error("not a status of this layer: " + int_text(n));
    return static_cast<StatusCode>(*value);
}

std::string status_meaning_of(py::handle status) {
    const StatusCode code = status_code_of(status);
    // A TPCANStatus keeps its detail in the meaning; an int is looked up with an empty detail.
    return py::isinstance<Status>(status) ? status_meaning(status.cast<const Status&>())
                                          : status_meaning(Status{code, ""});
}

std::uint16_t channel_of(py::handle channel) {
    // Any int of 64 bits is answered with a status; only a handle's 16 bits can be a channel.
    const long long n = integer_of(channel, "Channel", "0..65535");
    constexpr std::uint16_t kNoSuchChannel = 0xFFFF;
    // For example, 70000 and -5 both become 0xFFFF, so the adapter still answers with a status and
    // no Python error is raised.
    return (n < 0 || n > kNoSuchChannel) ? kNoSuchChannel : static_cast<std::uint16_t>(n);
}

py::object handle_object(std::uint16_t channel) {
    // An unknown channel gets a new, nameless handle. A valid one gets the named constant stored
    // by bind_values, counted from kChannelUsb1.
    if (!can::Adapter::valid_channel(channel)) return py::cast(Handle{channel, ""});
    return py::reinterpret_borrow<py::object>(handle_objects()[channel - can::kChannelUsb1]);
}

void bind_values(py::module_& m) {
    bind_named<Handle>(m, "TPCANHandle", "A channel handle; .value is its number.");
    bind_named<Baudrate>(m, "TPCANBaudrate", "A bit rate; .value is in bit/s.");
    bind_named<MessageType>(m, "TPCANMessageType", "Message-type flags; .value is their number.");

    py::class_<Status> status(m, "TPCANStatus",
                              "A status of the adapter layer. It equals the status constant (or "
                              "int) of the same number; str() gives its name and meaning.");
    status.def(py::init([](StatusCode v) { return Status{v, ""}; }), py::arg("value"))
        .def_property_readonly("value", [](const Status& s) { return s.code; })
        .def("__bool__", [](const Status& s) { return s.code != can::kStatusOk; })
        .def("__str__",
             [](const Status& s) { return can::status_name(s.code) + ": " + status_meaning(s); })
        .def("__repr__", [](const Status& s) {
            return "TPCANStatus(" + can::status_name(s.code) + ", '" + status_meaning(s) + "')";
        });
    def_value_protocol<Status>(status,
                               [](const Status& s) { return static_cast<long long>(s.code); });

    m.attr("PCAN_NONEBUS") = Handle{can::kChannelNone, "PCAN_NONEBUS"};
    for (int i = 0; i < can::kUsbChannelCount; ++i) {
        const std::string name = "PCAN_USBBUS" + std::to_string(i + 1);
        py::object h = py::cast(Handle{static_cast<std::uint32_t>(can::kChannelUsb1 + i), name});
        // The extra reference keeps each handle alive for the whole process, independent of the
        // module attribute.
        handle_objects()[i] = h.inc_ref().ptr();
        m.attr(name.c_str()) = h;
    }
    m.attr("PCAN_BAUD_500K") = Baudrate{can::Adapter::kBitrate500k, "PCAN_BAUD_500K"};
    m.attr("PCAN_MESSAGE_STANDARD") = MessageType{can::kMessageStandard, "PCAN_MESSAGE_STANDARD"};
    m.attr("PCAN_MESSAGE_EXTENDED") = MessageType{can::kMessageExtended, "PCAN_MESSAGE_EXTENDED"};
    for (const auto& s : can::all_statuses()) {
        py::object obj = py::cast(Status{s.code, ""});
        // Every status becomes a module attribute, but only codes below the cache size can be
        // handed back by status_object.
        if (s.code < status_objects().size()) status_objects()[s.code] = obj.inc_ref().ptr();
        m.attr(std::string(s.name).c_str()) = obj;
    }
}

}  // namespace velmora::pcanbasic
