/*
 * Adapts the CAN layer's channel calls to the bus port: write packs a payload into an extended-id
 * frame, and read returns the next frame, or nothing whenever the layer reports any status but OK.
 */
#include "pcan_api_port.hpp"

#include <algorithm>

namespace velmora::core {

bool PcanApiPort::write(std::uint32_t id, const Payload& payload) {
    can::Frame frame;
    frame.id = id;
    frame.len = static_cast<std::uint8_t>(payload.size());
    frame.msgtype = can::kMessageExtended;
    std::ranges::copy(payload.bytes(), frame.data.begin());
    return api_.write(channel_, frame) == can::kStatusOk;
}

std::optional<ReceivedFrame> PcanApiPort::read() {
    can::Frame frame;
    std::uint64_t timestamp_us = 0;
    if (api_.read(channel_, frame, timestamp_us) != can::kStatusOk) return std::nullopt;
    return ReceivedFrame{frame.id, frame.data, frame.len};
}

}  // namespace velmora::core
