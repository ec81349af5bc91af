// The bus ports of a controller object: our own native wrapper is reached
// through can::PcanApiPort, without the GIL; a wrapper object of the host's
// own through Python.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/bus/bus_port.hpp"
#include "core/bus/drive_link.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// Any other wrapper object: its Write and Read are called through Python, with
// the GIL taken for the call only. The wrapper and handle are looked up on the
// controller object at each call, as the host may replace them.
class PythonWrapperPort final : public core::BusPort {
public:
    explicit PythonWrapperPort(PyObject* self) : self_(self) {}
    bool write(std::uint32_t id, const core::Payload& payload) override;
    std::optional<core::ReceivedFrame> read() override;

private:
    PyObject* self_;  // borrowed: the port lives inside the object it serves
};

// The controller's way onto the bus: the native channel it opened, while the
// object's m_objPCANBasic and PcanHandle are still the wrapper and handle it
// opened it with; the object's wrapper through Python otherwise (a host's own
// wrapper from the start, or one the host has put in since).
class ChannelPort final : public core::BusPort {
public:
    // `native` may be empty: the object's wrapper is not our own.
    ChannelPort(PyObject* self, std::unique_ptr<core::BusPort> native, py::object wrapper,
                py::object handle);
    bool write(std::uint32_t id, const core::Payload& payload) override;
    std::optional<core::ReceivedFrame> read() override;
    std::optional<core::ReceivedFrame> read_until(
        std::chrono::steady_clock::time_point deadline) override;
    // Looks at the object's m_objPCANBasic and PcanHandle again. Caller holds the GIL.
    void follow();
    // The object's channel did not open: the handle is another object's (or nobody's), so
    // nothing is written to it or taken from it.
    void refuse_all() { refused_.store(true); }

private:
    PyObject* self_;
    std::unique_ptr<core::BusPort> native_;
    PythonWrapperPort python_;
    py::object wrapper_;
    py::object handle_;
    std::atomic<bool> native_now_;
    std::atomic<bool> refused_{false};
};

// `self.m_objPCANBasic.Read(self.PcanHandle)`: the message, or None when the
// status is not PCAN_ERROR_OK. Caller holds the GIL.
py::object wrapper_read(py::handle self);

// The object's WriteMessages and ReadMessages as the core's frame writer and reader.
class HostFramesOfObject final : public core::HostFrames {
public:
    explicit HostFramesOfObject(PyObject* self) : self_(self) {}
    bool write(std::uint32_t id, const core::Payload& payload, core::Priority priority) override;
    std::optional<core::ReceivedFrame> read() override;

private:
    PyObject* self_;  // borrowed: it lives inside the object it serves
};

}  // namespace velmora::servodeck
