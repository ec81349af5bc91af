/*
 * Adapts the core bus port and pause interfaces to Python. Write packs a payload into a TPCANMsg
 * and passes it to the wrapper's Write; read calls Read and copies the returned message into a
 * frame; both take the GIL for the whole call. Pause waits short spans in one precise wait and
 * long ones in slices, checking for signals after each slice.
 */
#include "servodeck_ports.hpp"

#include <algorithm>
#include <thread>

#include "gil_release.hpp"
#include "servodeck_convert.hpp"
#include "servodeck_module_state.hpp"

namespace velmora::servodeck {
namespace {

// Waits shorter than this are done in one precise wait, with no signal check.
constexpr core::Seconds kPauseSlice{0.02};

}  // namespace

bool PythonWrapperPort::write(std::uint32_t id, const core::Payload& payload) {
    py::gil_scoped_acquire gil;
    const py::handle self(self_);
    py::tuple data(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) data[i] = py::int_(payload[i]);
    py::object message = module_global("TPCANMsg")();
    message.attr("ID") = py::int_(id);
    message.attr("LEN") = py::int_(payload.size());
    message.attr("MSGTYPE") = module_global("PCAN_MESSAGE_EXTENDED").attr("value");
    message.attr("DATA") = data;
    const py::object status = glue::call_python(self.attr("m_objPCANBasic").attr("Write"),
                                                py::make_tuple(self.attr("PcanHandle"), message));
    // Any status other than PCAN_ERROR_OK counts as a failed write.
    return status.equal(module_global("PCAN_ERROR_OK"));
}

std::optional<core::ReceivedFrame> PythonWrapperPort::read() {
    py::gil_scoped_acquire gil;
    const py::handle self(self_);
    const py::object result = glue::call_python(self.attr("m_objPCANBasic").attr("Read"),
                                                py::make_tuple(self.attr("PcanHandle")));
    const py::object status = result[py::int_(0)];
    if (!status.equal(module_global("PCAN_ERROR_OK"))) return std::nullopt;
    const py::object message = result[py::int_(1)];
    const py::object data = message.attr("DATA");
    core::ReceivedFrame frame;
    frame.id = to_identifier(message.attr("ID"), "ID");
    // Capping at the frame's buffer size keeps a longer DATA sequence from overrunning it.
    std::size_t n = std::min(py::len(data), frame.data.size());
    // A PCAN-Basic message's DATA always holds eight bytes; LEN says how many are the frame's.
    if (py::hasattr(message, "LEN")) {
        n = std::min<std::size_t>(n, to_byte(message.attr("LEN"), "LEN"));
    }
    frame.len = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) frame.data[i] = to_byte(data[py::int_(i)], "DATA byte");
    return frame;
}

void PythonPause::interruption_point() {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void PythonPause::pause(core::Seconds duration) {
    if (duration < kPauseSlice) {
        core::wait_precisely(duration);
        return;
    }
    const auto deadline = core::Clock::now() + duration;
    for (auto now = core::Clock::now(); now < deadline; now = core::Clock::now()) {
        // Each slice ends at the deadline or one slice on, whichever is sooner; a 50 ms pause runs
        // as 20, 20 and 10 ms.
        std::this_thread::sleep_until(std::min<decltype(now + kPauseSlice)>(deadline, now + kPauseSlice));
        py::gil_scoped_acquire gil;
        // A signal handler that raises ends the pause early, and the error reaches the caller.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
}

}  // namespace velmora::servodeck
