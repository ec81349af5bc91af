// simulate() and SimulatedArm: the Python face of the simulated arm, for tests, demos and hosts
// without hardware.
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "can/adapter.hpp"
#include "can/sim/simulated_arm.hpp"
#include "python/pcanbasic/glue.hpp"

namespace velmora::pcanbasic {

namespace {

using can::SimulatedArm;

// True when the interpreter is shutting down. It must be called with the GIL held. From 3.13 on it
// asks Py_IsFinalizing directly.
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    // sys.is_finalizing(), asked with the GIL held and without disturbing an exception on its
    // way; an interpreter too far gone to answer is finalizing too.
    PyObject *type, *value, *traceback;
    // Any exception already pending is set aside first, because calling into Python with an error
    // set is not allowed; it is put back unchanged at the end.
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* is_finalizing = PySys_GetObject("is_finalizing");
    PyObject* answer = is_finalizing ? PyObject_CallObject(is_finalizing, nullptr) : nullptr;
    // A missing sys.is_finalizing, or a call to it that failed, gives a null answer, and that
    // counts as finalizing.
    const bool yes = answer == nullptr || answer == Py_True;
    Py_XDECREF(answer);
    // Any error raised by the call itself is dropped, so only the exception saved earlier comes
    // back.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return yes;
#endif
}

// Holds an arm for Python. The last holder stops the arm's thread, without the GIL when it can.
struct ArmHandle {
    // Shared with the adapter once the arm is attached, so use_count also counts the adapter's
    // reference and any other handle.
    std::shared_ptr<SimulatedArm> arm;
    // The channel that was passed to simulate(). The .channel property keeps reporting it after
    // detach().
    std::uint16_t channel;

    ~ArmHandle() {
        // A count of 1 means this reset destroys the arm and stops its thread, so the GIL is
        // released for it. Otherwise, and also without the GIL or while finalizing, the member's
        // own destructor releases the reference with the thread state as it is.
        if (arm.use_count() == 1 && PyGILState_Check() && !finalizing()) {
            // The interpreter may begin its exit meanwhile; a daemon thread must then not
            // unwind through this destructor, which without_gil sees to.
            without_gil([&] { arm.reset(); });
        }
    }
};

py::list log_of(const ArmHandle& h) {
    // The log is copied out without the GIL. Python objects are only built afterwards, with the
    // GIL held again.
    const auto frames = without_gil([&] { return h.arm->log(); });
    py::list out;
    for (const auto& f : frames) {
        // The tuple is sized to frame.len, so it holds only the payload bytes and not the whole
        // data buffer.
        py::tuple data(f.frame.len);
        for (std::size_t i = 0; i < f.frame.len; ++i) data[i] = py::int_(f.frame.data[i]);
        // Each entry becomes (seconds, id, bytes); us_to_seconds turns the microsecond stamp into
        // a time on the perf_counter clock.
        out.append(py::make_tuple(can::us_to_seconds(f.time), f.frame.id, data));
    }
    return out;
}

py::bytes zero_parameters_of(const ArmHandle& h) {
    const auto p = h.arm->zero_parameters();
    return py::bytes(reinterpret_cast<const char*>(p.data()), p.size());
}

void set_zero_parameters(ArmHandle& h, const py::bytes& value) {
    // The bytes are copied into a string so their length can be checked. A value one byte short or
    // long raises ValueError that names both sizes, and the arm is left untouched.
    const std::string s = value;
    can::ZeroParameters p{};
    if (s.size() != p.size())
        throw py::value_error("zero_parameters takes exactly " + std::to_string(p.size()) +
                              " bytes, got " + std::to_string(s.size()));
    std::memcpy(p.data(), s.data(), p.size());
    h.arm->set_zero_parameters(p);
}

// A new arm, its thread started before the adapter's lock is taken, attached to `channel`.
std::shared_ptr<SimulatedArm> attached_arm(std::uint16_t channel) {
    auto arm = std::make_shared<SimulatedArm>();
    can::Adapter::instance().attach(channel, arm);
    return arm;
}

// One message serves both refusals: OverflowError for an int beyond 64 bits, ValueError for
// anything that is not a valid channel.
ArmHandle simulate(py::handle channel) {
    const char* const refusal = "simulate() takes one of PCAN_USBBUS1 .. PCAN_USBBUS6";
    // Plain ints and TPCANHandle objects both pass through __index__; anything else raises
    // TypeError here.
    const py::int_ n = index_of(channel);
    if (!within_64_bits(n)) throw std::overflow_error(refusal);
    // channel_of turns any number outside 0..65535 into 0xFFFF, and valid_channel then decides.
    // For example, 70000 raises ValueError and not OverflowError.
    const std::uint16_t ch = channel_of(n);
    if (!can::Adapter::valid_channel(ch)) throw py::value_error(refusal);
    // The arm is built and attached without the GIL. The handle is made once the GIL is back, and
    // it shares ownership with the adapter.
    return ArmHandle{without_gil([&] { return attached_arm(ch); }), ch};
}

void detach(ArmHandle& h) {
    // The arm's address is handed to the adapter, which compares it with what it holds. False
    // means the adapter does not hold this arm, for example after a later simulate() on the same
    // channel, and that becomes ValueError.
    const bool attached = without_gil([&] { return can::Adapter::instance().detach(h.arm.get()); });
    if (!attached) throw py::value_error("this simulated arm is not attached");
}

// An empty optional becomes None, so a drive with no target shows target=None.
py::object optional_float(const std::optional<double>& v) {
    return v ? py::object(py::float_(*v)) : py::none();
}

}  // namespace

void bind_simulation(py::module_& m) {
    using can::DriveSnapshot;
    using can::GripperSnapshot;

    py::class_<DriveSnapshot>(m, "DriveState",
                              "A joint drive's state at the moment it was taken. position and "
                              "target in motor degrees (negative below zero; target None when "
                              "the drive has none), speed in rpm (signed), enabled, homing, "
                              "moving.")
        .def_readonly("position", &DriveSnapshot::position)
        .def_property_readonly("target",
                               [](const DriveSnapshot& s) { return optional_float(s.target); })
        .def_readonly("speed", &DriveSnapshot::speed_rpm)
        .def_readonly("enabled", &DriveSnapshot::enabled)
        .def_readonly("homing", &DriveSnapshot::homing)
        .def_readonly("moving", &DriveSnapshot::moving)
        .def("__repr__", [](const DriveSnapshot& s) {
            // Floats go through Python's repr, so the text matches what the attributes show in
            // Python, such as position=12.5.
            return "DriveState(position=" + py::repr(py::float_(s.position)).cast<std::string>() +
                   ", target=" + py::repr(optional_float(s.target)).cast<std::string>() +
                   ", speed=" + py::repr(py::float_(s.speed_rpm)).cast<std::string>() +
                   ", enabled=" + (s.enabled ? "True" : "False") +
                   ", homing=" + (s.homing ? "True" : "False") +
                   ", moving=" + (s.moving ? "True" : "False") + ")";
        });

    py::class_<GripperSnapshot>(m, "GripperState",
                                "The gripper as last commanded: on (True/False, None before any "
                                "switch command) and degree (0..255, None before any servo "
                                "command).")
        .def_readonly("on", &GripperSnapshot::on)
        .def_readonly("degree", &GripperSnapshot::degree)
        .def("__repr__", [](const GripperSnapshot& g) {
            // py::cast uses the same conversion as the read-only attributes, so the repr shows
            // exactly what .on and .degree return.
            return "GripperState(on=" + py::repr(py::cast(g.on)).cast<std::string>() +
                   ", degree=" + py::repr(py::cast(g.degree)).cast<std::string>() + ")";
        });

    // Each accessor goes through the shared arm pointer. Only log() and detach() release the GIL;
    // the others run while holding it.
    py::class_<ArmHandle>(m, "SimulatedArm", R"doc(
A simulated arm on a channel: joint drives at 0x100 .. 0x600 and the gripper at 0x700, answering
the drive protocol in real time on their own thread. Get one with simulate(PCAN_USBBUSn); the
channel's Initialize then opens it. Addresses are the nodes' CAN identifiers; positions are motor
degrees (3200 commanded pulses and 65536 reported counts per revolution). The arm starts with
every drive enabled, standing at 0.

Inspection:
  log()                   every frame the arm received, oldest first (the last 2**20 are kept):
                          a list of (time, ID, DATA), time in seconds on the clock of
                          time.perf_counter(), DATA a tuple of the LEN payload bytes
  clear_log()
  state(address)          DriveState of a joint drive
  gripper()               GripperState
  channel                 the channel handle the arm is attached to

Hands and faults:
  move_by_hand(address, degrees)   turn a disabled drive's shaft (RuntimeError while enabled)
  set_silent(address, silent=True) the node hears nothing and answers nothing
  drop_replies(count=1, address=None)            lose the next count replies (of that node)
  delay_replies(seconds, count=1, address=None)  the next count replies come that much later
  reply_delay             seconds a reply frame takes on the bus (default 0.00025)
  homing_duration         seconds a homing run takes (default 2.0)
  acknowledge             answer commands with [code, 0x02, 0x6B] (default True)
  zero_parameters         the 21 bytes the zero parameters query returns
  write_status            the status Write returns; anything but PCAN_ERROR_OK drops the frame
  initialize_status       the status Initialize returns; anything but PCAN_ERROR_OK leaves the
                          channel closed
  detach()                take the arm off its channel (which must not be initialized)
)doc")
        .def_property_readonly("channel",
                               [](const ArmHandle& h) { return handle_object(h.channel); })
        .def("log", &log_of, "Every frame received, oldest first: a list of (time, ID, DATA).")
        .def(
            "clear_log", [](ArmHandle& h) { h.arm->clear_log(); }, "Empties the frame log.")
        .def(
            "state", [](const ArmHandle& h, std::uint32_t a) { return h.arm->drive(a); },
            py::arg("address"), "DriveState of the joint drive at `address` (0x100 .. 0x600).")
        .def(
            "gripper", [](const ArmHandle& h) { return h.arm->gripper(); }, "GripperState.")
        .def(
            "move_by_hand",
            [](ArmHandle& h, std::uint32_t a, double degrees) { h.arm->move_by_hand(a, degrees); },
            py::arg("address"), py::arg("degrees"),
            "Turns a disabled drive's shaft to `degrees` (motor degrees); RuntimeError while "
            "the drive is enabled.")
        .def(
            "set_silent", [](ArmHandle& h, std::uint32_t a, bool s) { h.arm->set_silent(a, s); },
            py::arg("address"), py::arg("silent") = true,
            "A silent node (a joint drive or 0x700) hears nothing and answers nothing.")
        .def(
            "drop_replies",
            [](ArmHandle& h, int count, std::optional<std::uint32_t> a) {
                // With pybind11/stl.h included, address=None arrives as an empty optional, which
                // the docstring describes as "any node".
                h.arm->drop_replies(count, a);
            },
            py::arg("count") = 1, py::arg("address") = py::none(),
            "Loses the next `count` replies (of `address`, or of any node).")
        .def(
            "delay_replies",
            [](ArmHandle& h, double s, int count, std::optional<std::uint32_t> a) {
                // seconds, count and address are passed on unchanged; as with drop_replies, None
                // stands for any node.
                h.arm->delay_replies(s, count, a);
            },
            py::arg("seconds"), py::arg("count") = 1, py::arg("address") = py::none(),
            "The next `count` replies (of `address`, or of any node) come `seconds` late.")
        .def_property(
            "reply_delay", [](const ArmHandle& h) { return h.arm->reply_delay(); },
            [](ArmHandle& h, double s) { h.arm->set_reply_delay(s); })
        .def_property(
            "homing_duration", [](const ArmHandle& h) { return h.arm->homing_duration(); },
            [](ArmHandle& h, double s) { h.arm->set_homing_duration(s); })
        .def_property(
            "acknowledge", [](const ArmHandle& h) { return h.arm->acknowledge(); },
            [](ArmHandle& h, bool on) { h.arm->set_acknowledge(on); })
        .def_property("zero_parameters", &zero_parameters_of, &set_zero_parameters)
        .def_property(
            "write_status", [](const ArmHandle& h) { return status_object(h.arm->write_status); },
            [](ArmHandle& h, py::handle s) { h.arm->write_status = status_code_of(s); })
        .def_property(
            "initialize_status",
            [](const ArmHandle& h) { return status_object(h.arm->initialize_status); },
            [](ArmHandle& h, py::handle s) { h.arm->initialize_status = status_code_of(s); })
        .def("detach", &detach, "Takes the arm off its channel, which must not be initialized.");

    // Returns the ArmHandle by value. Python keeps its own copy, which shares the arm with the
    // adapter until one of them lets go.
    m.def("simulate", &simulate, py::arg("channel"),
          "Attaches a new SimulatedArm to a channel that is not initialized (replacing any arm "
          "attached before) and returns it. Only then does Initialize of that channel reach a "
          "simulated arm; there is no fall-back from hardware to simulation.");
}

}  // namespace velmora::pcanbasic
