// The bus port over the CAN layer's native channel interface: frames go
// straight to the adapter, with no scripting runtime involved.
#pragma once

#include <cstdint>

#include "../can/pcan_api.hpp"
#include "bus_port.hpp"

namespace velmora::core {

class PcanApiPort final : public BusPort {
public:
    PcanApiPort(can::PcanApi& api, std::uint16_t channel) : api_(api), channel_(channel) {}
    bool write(std::uint32_t id, const Payload& payload) override;
    std::optional<ReceivedFrame> read() override;
    std::optional<ReceivedFrame> read_until(std::chrono::steady_clock::time_point deadline) override;

private:
    can::PcanApi& api_;
    std::uint16_t channel_;
};

}  // namespace velmora::core
