// The extension module velmora_servodeck.PCANBasic: our own CAN adapter layer with the channel
// services the controller needs, on Linux SocketCAN or on a simulated arm.
#include "can/adapter.hpp"
#include "python/pcanbasic/glue.hpp"

namespace py = pybind11;

PYBIND11_MODULE(PCANBasic, m) {
    using namespace velmora;
    m.doc() = "CAN adapter layer: PCANBasic channel services on SocketCAN or a simulated arm.";
    pcanbasic::bind_values(m);
    pcanbasic::bind_message(m);
    pcanbasic::bind_channel_services(m);
    pcanbasic::bind_simulation(m);

    // The controller module reaches the same adapter through this capsule, without the GIL.
    can::PcanApi* api = &can::Adapter::instance();
    m.attr("_native_api") = py::capsule(api, can::kNativeApiCapsule);

    pcanbasic::bind_exit_step(m);
}
