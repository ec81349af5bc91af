// PCANBasic: the channel services. Every call reaches the one process-wide adapter with the GIL
// released, so controller threads using the native seam see the same channels.
#include "can/adapter.hpp"
#include "can/status.hpp"
#include "python/pcanbasic/glue.hpp"

namespace velmora::pcanbasic {

namespace {

using can::Adapter;

struct PcanBasic {};

// Nothing is kept in the PcanBasic object itself; each call goes to Adapter::instance(), so every
// PCANBasic object in the process reaches the same channels.
py::object initialize(PcanBasic&, py::handle channel, py::handle bitrate) {
    const std::uint16_t ch = channel_of(channel);
    // Any int that fits in 64 bits gets through here; a larger one raises OverflowError. A number
    // that fits but lies outside 0..UINT32_MAX, such as -1, is answered with
    // kStatusIllegalParameter and "unsupported bit rate" instead of an exception.
    const long long rate = integer_of(bitrate, "Btr0Btr1", "0..4294967295");
    const can::InitializeResult r = without_gil([&] {
        return rate < 0 || rate > UINT32_MAX
                   ? can::InitializeResult{can::kStatusIllegalParameter, "unsupported bit rate"}
                   : Adapter::instance().initialize(ch, static_cast<std::uint32_t>(rate));
    });
    // With no detail, the caller can get the module's shared status constant. A detail is prefixed
    // with the channel's repr, for example "PCAN_USBBUS1: unsupported bit rate", which builds a
    // new TPCANStatus.
    if (r.detail.empty()) return status_object(r.status);
    return status_object(r.status,
                         py::repr(handle_object(ch)).cast<std::string>() + ": " + r.detail);
}

py::object uninitialize(PcanBasic&, py::handle channel) {
    // A channel number outside 16 bits becomes 0xFFFF in channel_of, so even a bad handle is
    // answered by the adapter with a status.
    const std::uint16_t ch = channel_of(channel);
    const StatusCode s = without_gil([&] { return Adapter::instance().uninitialize(ch); });
    return status_object(s);
}

py::object write(PcanBasic&, py::handle channel, const can::Frame& msg) {
    const std::uint16_t ch = channel_of(channel);
    // The frame is copied while the GIL is still held, so the lambda reads a C++ value of its own
    // and not the argument that msg refers to.
    const can::Frame frame = msg;
    const StatusCode s = without_gil([&] { return Adapter::instance().write(ch, frame); });
    return status_object(s);
}

py::tuple read(PcanBasic&, py::handle channel) {
    const std::uint16_t ch = channel_of(channel);
    can::Frame frame;
    std::uint64_t timestamp_us = 0;
    const StatusCode s =
        without_gil([&] { return Adapter::instance().read(ch, frame, timestamp_us); });
    // On any status but OK, whatever the adapter left behind is discarded. An empty queue
    // therefore yields (PCAN_ERROR_QRCVEMPTY, an empty TPCANMsg, 0).
    if (s != can::kStatusOk) {
        frame = can::Frame{};
        timestamp_us = 0;
    }
    return py::make_tuple(status_object(s), py::cast(frame), timestamp_us);
}

// Only the ValueError from status_meaning_of becomes a tuple. A value with no __index__ still
// raises TypeError from index_of.
py::tuple get_error_text(PcanBasic&, py::handle status) {
    try {
        return py::make_tuple(status_object(can::kStatusOk), py::str(status_meaning_of(status)));
    } catch (const py::value_error& e) {
        return py::make_tuple(status_object(can::kStatusIllegalParameter), py::str(e.what()));
    }
}

}  // namespace

void bind_channel_services(py::module_& m) {
    py::class_<PcanBasic>(m, "PCANBasic",
                          "The channel services. All PCANBasic objects share the process's "
                          "channels; Write and Read are thread-safe and Read never waits.")
        .def(py::init<>())
        .def("Initialize", &initialize, py::arg("Channel"), py::arg("Btr0Btr1"),
             "Opens a channel at a bit rate and returns a status. PCAN_USBBUSn opens the "
             "SocketCAN interface can{n-1}, or the simulated arm attached with simulate().")
        .def("Uninitialize", &uninitialize, py::arg("Channel"),
             "Closes a channel; PCAN_NONEBUS closes every channel opened in this process.")
        .def("Write", &write, py::arg("Channel"), py::arg("MessageBuffer"),
             "Queues one TPCANMsg for sending and returns a status.")
        .def("Read", &read, py::arg("Channel"),
             "Takes one received frame without waiting: (status, TPCANMsg, timestamp). The "
             "timestamp is in microseconds on the clock of time.perf_counter(): when the frame "
             "appeared on the simulated bus, or when Read took it from a SocketCAN interface. "
             "Status PCAN_ERROR_QRCVEMPTY (and an empty TPCANMsg) when nothing waits.")
        .def("GetErrorText", &get_error_text, py::arg("Error"),
             "(PCAN_ERROR_OK, text) with the meaning of a status; (PCAN_ERROR_ILLPARAMVAL, "
             "text) for a number that is no status of this layer.");
}

}  // namespace velmora::pcanbasic
