// MotorControl(usb_id=1, use_robodk=False): configuration, channel, solver.
#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <string>

#include "can/pcan_api_port.hpp"
#include "core/arm/arm_constants.hpp"
#include "python/servodeck/controller.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/printing.hpp"
#include "python/servodeck/solver_link.hpp"

namespace velmora::servodeck {
namespace {

constexpr int kUsbChannels = 6;
constexpr const char* kSolverDirectory = "ik_solver";
constexpr const char* kSolverLibrary = "libkinlink.so";

template <typename Values>
py::list int_list(const Values& values) {
    py::list list;
    for (auto v : values) list.append(py::int_(v));
    return list;
}

py::list degree_limit_list() {
    py::list limits;
    for (const core::JointRange& range : core::kDegreeLimits) {
        limits.append(int_list(std::array{range.minimum, range.maximum}));
    }
    return limits;
}

void set_configuration(py::handle self) {
    const py::object np = module_global("np");
    self.attr("IsFD") = py::bool_(false);
    self.attr("Bitrate") = module_global("PCAN_BAUD_500K");
    self.attr("free_mode") = py::bool_(false);
    self.attr("motor_address") = int_list(core::kMotorAddress);
    self.attr("last_degrees") = int_list(std::array<int, core::kJointCount>{});
    self.attr("motor_ratios") = int_list(core::kMotorRatios);
    self.attr("motors_max_speed") = np.attr("array")(int_list(core::kMotorsMaxSpeed));
    py::list linear;
    for (std::size_t i = 0; i < core::kJointCount; ++i) linear.append(core::kMotorsMaxLinearSpeed);
    self.attr("motors_max_linear_speed") = np.attr("array")(linear);
    self.attr("acc_fake") = py::int_(core::kAccFake);
    self.attr("initialized") = py::bool_(false);
}

struct ChannelOutcome {
    py::object wrapper;              // set when this object opened its channel
    core::MessageKey failure_key{};  // else the message that said why not, with its fields
    py::dict failure_fields;
};

// Our own wrapper beside an adapter of another build: its native way is refused before the
// channel opens, rather than called into with a layout this module does not know, or left to
// Python's way without a word.
void refuse_mismatched_adapter(const py::object& wrapper) {
    const ModuleState& state = module_state();
    if (!state.native_api_mismatch.empty() && py::type::of(wrapper).is(state.native_wrapper)) {
        throw py::import_error(state.native_api_mismatch);
    }
}

// Opens the channel; the outcome is printed, never raised (bar interrupts and an adapter of
// another build, whose ImportError passes the catch below).
ChannelOutcome open_channel(py::handle self, const py::object& handle) {
    ChannelOutcome outcome;
    try {
        py::object wrapper = module_global("PCANBasic")();
        refuse_mismatched_adapter(wrapper);
        self.attr("m_objPCANBasic") = wrapper;
        py::object status = wrapper.attr("Initialize")(handle, module_global("PCAN_BAUD_500K"));
        if (status.equal(module_global("PCAN_ERROR_OK"))) {
            self.attr("initialized") = py::bool_(true);
            say(self, core::MessageKey::kCanInitOk);
            outcome.wrapper = wrapper;
            return outcome;
        }
        // Stay a complete object: commands then fail at the adapter, not on
        // missing attributes.
        outcome.failure_key = core::MessageKey::kCanInitFail;
        outcome.failure_fields["code"] = status;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        outcome.failure_key = core::MessageKey::kCanInitException;
        outcome.failure_fields["err"] = py::str(e.value());
    }
    say_fields(self, outcome.failure_key, outcome.failure_fields);
    return outcome;
}

// The native channel behind our own wrapper, or nothing for any other.
std::unique_ptr<core::BusPort> native_port(const py::object& wrapper, const py::object& handle) {
    const ModuleState& state = module_state();
    if (!wrapper.is_none() && state.native_api != nullptr &&
        py::type::of(wrapper).is(state.native_wrapper)) {
        try {
            const auto channel = py::int_(handle).cast<std::uint16_t>();
            return std::make_unique<can::PcanApiPort>(*state.native_api, channel);
        } catch (py::error_already_set&) {
        } catch (py::cast_error&) {
        }
    }
    return nullptr;
}

py::object solver_library_path() {
    const py::object os_path = py::module_::import("os").attr("path");
    const py::object here = os_path.attr("dirname")(module_global("__file__"));
    return os_path.attr("join")(here, kSolverDirectory, kSolverLibrary);
}

}  // namespace

// Runs as the class's __init__; the C++ state is handed over only when every
// step succeeded, and a channel opened by a failing construction is released.
void construct_motor_control(py::handle self, py::object usb_id, py::object use_robodk) {
    py::list handles;
    for (int n = 1; n <= kUsbChannels; ++n) {
        handles.append(module_global(("PCAN_USBBUS" + std::to_string(n)).c_str()));
    }
    const py::int_ first(1);
    if (usb_id < first) usb_id = first;
    const py::object handle = handles[usb_id - first];
    self.attr("PcanHandle") = handle;
    set_configuration(self);

    const ChannelOutcome channel = open_channel(self, handle);
    const py::object wrapper = py::getattr(self, "m_objPCANBasic", py::none());
    auto controller =
        std::make_unique<Controller>(self.ptr(), native_port(wrapper, handle), wrapper, handle);
    if (channel.wrapper) {
        controller->adopt_channel(channel.wrapper, handle);
    } else {
        controller->set_channel_failure(channel.failure_key, channel.failure_fields);
    }

    truthy(use_robodk);  // accepted for compatibility; it changes nothing
    // From here a failure destroys `controller`, which releases the channel.
    const py::object library_path = solver_library_path();
    self.attr("ikfast_solver") = module_global("IKFastSolver")(library_path);
    link_own_solver(*controller, library_path);
    self.attr("degree_limit_list") = degree_limit_list();
    self.attr("last_pulse_count") = int_list(std::array<int, core::kJointCount>{});
    hand_over_state(self, std::move(controller));
    keep_attribute_names(self);
}

}  // namespace velmora::servodeck
