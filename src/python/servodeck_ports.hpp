// The bus port for a wrapper object of the host's own, and the host's way of waiting.
// (Our own native wrapper is reached through core::PcanApiPort, without the GIL.)
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "bus_port.hpp"
#include "pause.hpp"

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

// Sleeps with the GIL released; long waits go in slices with a look for
// signals between them, so Ctrl-C reaches the host program.
class PythonPause final : public core::Pause {
public:
    void pause(core::Seconds duration) override;
    void interruption_point() override;
};

}  // namespace velmora::servodeck
