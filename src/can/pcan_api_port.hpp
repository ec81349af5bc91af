// The core's bus port over this layer's native channel interface: frames go
// straight to the adapter, with no scripting runtime involved.
#pragma once

#include <cstdint>

#include "can/pcan_api.hpp"
#include "core/bus/bus_port.hpp"

namespace velmora::can {

class PcanApiPort final : public core::BusPort {
public:
    PcanApiPort(PcanApi& api, std::uint16_t channel) : api_(api), channel_(channel) {}
    bool write(std::uint32_t id, const core::Payload& payload) override;
    std::optional<core::ReceivedFrame> read() override;
    std::optional<core::ReceivedFrame> read_until(
        std::chrono::steady_clock::time_point deadline) override;

private:
    PcanApi& api_;
    std::uint16_t channel_;
};

}  // namespace velmora::can
