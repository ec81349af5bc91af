#include "python/servodeck/ports.hpp"

#include <algorithm>

#include "core/bus/frame_gate.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {
namespace {

// A received message as the core reads it, through its ID, DATA and (when it has one) LEN.
// Caller holds the GIL.
core::ReceivedFrame frame_of(const py::object& message) {
    const py::object data = message.attr("DATA");
    core::ReceivedFrame frame;
    frame.id = to_identifier(message.attr("ID"), "ID");
    std::size_t n = std::min(py::len(data), frame.data.size());
    // A PCAN-Basic message's DATA always holds eight bytes; LEN says how many are the frame's.
    if (py::hasattr(message, "LEN")) {
        n = std::min<std::size_t>(n, to_byte(message.attr("LEN"), "LEN"));
    }
    frame.len = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) frame.data[i] = to_byte(data[py::int_(i)], "DATA byte");
    return frame;
}

}  // namespace

bool PythonWrapperPort::write(std::uint32_t id, const core::Payload& payload) {
    const glue::HeldGil gil;
    // Taking the interpreter may have taken long: a stop that gave up waiting for this
    // frame meanwhile has sent its own, and the frame must not follow it.
    if (const auto* passage = core::FrameGate::Passage::innermost();
        passage != nullptr && !passage->cleared()) {
        return false;
    }
    const py::handle self(self_);
    const py::tuple data = to_python(payload);
    py::object message = module_global("TPCANMsg")();
    message.attr("ID") = py::int_(id);
    message.attr("LEN") = py::int_(payload.size());
    message.attr("MSGTYPE") = module_global("PCAN_MESSAGE_EXTENDED").attr("value");
    message.attr("DATA") = data;
    const py::object status = glue::call_python(self.attr("m_objPCANBasic").attr("Write"),
                                                py::make_tuple(self.attr("PcanHandle"), message));
    return status.equal(module_global("PCAN_ERROR_OK"));
}

std::optional<core::ReceivedFrame> PythonWrapperPort::read() {
    const glue::HeldGil gil;
    const py::object message = wrapper_read(self_);
    if (message.is_none()) return std::nullopt;
    return frame_of(message);
}

py::object wrapper_read(py::handle self) {
    const py::object result = glue::call_python(self.attr("m_objPCANBasic").attr("Read"),
                                                py::make_tuple(self.attr("PcanHandle")));
    const py::object status = result[py::int_(0)];
    if (!status.equal(module_global("PCAN_ERROR_OK"))) return py::none();
    return result[py::int_(1)];
}

ChannelPort::ChannelPort(PyObject* self, std::unique_ptr<core::BusPort> native, py::object wrapper,
                         py::object handle)
    : self_(self),
      native_(std::move(native)),
      python_(self),
      wrapper_(std::move(wrapper)),
      handle_(std::move(handle)),
      native_now_(native_ != nullptr) {}

bool ChannelPort::write(std::uint32_t id, const core::Payload& payload) {
    if (refused_.load()) return false;
    return native_now_.load() ? native_->write(id, payload) : python_.write(id, payload);
}

std::optional<core::ReceivedFrame> ChannelPort::read() {
    if (refused_.load()) return std::nullopt;
    return native_now_.load() ? native_->read() : python_.read();
}

std::optional<core::ReceivedFrame> ChannelPort::read_until(
    std::chrono::steady_clock::time_point deadline) {
    if (refused_.load()) return std::nullopt;
    return native_now_.load() ? native_->read_until(deadline) : python_.read_until(deadline);
}

void ChannelPort::follow() {
    if (!native_) return;
    static PyObject* const wrapper_name = PyUnicode_InternFromString("m_objPCANBasic");
    static PyObject* const handle_name = PyUnicode_InternFromString("PcanHandle");
    bool same = false;
    try {
        if (py::object(py::handle(self_).attr(wrapper_name)).is(wrapper_)) {
            const py::object handle = py::handle(self_).attr(handle_name);
            same = handle.is(handle_) || handle.equal(handle_);
        }
    } catch (py::error_already_set&) {
        // A missing or unusable attribute is for the Python way to report when it is used.
    }
    native_now_.store(same);
}

bool HostFramesOfObject::write(std::uint32_t id, const core::Payload& payload,
                               core::Priority priority) {
    const glue::HeldGil gil;
    const py::tuple data = to_python(payload);
    py::dict kwargs;
    // Only the read-back's queries are low-priority writes; the rest take the default.
    if (priority == core::Priority::Low) kwargs["low_priority"] = py::bool_(true);
    const py::object sent =
        call_on(self_, Own::WriteMessages, py::make_tuple(py::int_(id), data), kwargs);
    return truthy(sent);
}

std::optional<core::ReceivedFrame> HostFramesOfObject::read() {
    const glue::HeldGil gil;
    const py::object message = call_on(self_, Own::ReadMessages, py::tuple());
    if (message.is_none()) return std::nullopt;
    return frame_of(message);
}

}  // namespace velmora::servodeck
