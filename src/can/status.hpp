// The statuses of the adapter layer: numbers, names and texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "can/pcan_api.hpp"

namespace velmora::can {

inline constexpr StatusCode kStatusTransmitFailed = 1;
inline constexpr StatusCode kStatusBusError = 2;
inline constexpr StatusCode kStatusReceiveEmpty = 3;
inline constexpr StatusCode kStatusNoDriver = 4;
inline constexpr StatusCode kStatusHardwareNotFound = 5;
inline constexpr StatusCode kStatusChannelInUse = 6;
inline constexpr StatusCode kStatusNotInitialized = 7;
inline constexpr StatusCode kStatusIllegalHandle = 8;
inline constexpr StatusCode kStatusIllegalParameter = 9;

struct StatusInfo {
    StatusCode code;
    std::string_view name;  // the Python constant's name
    std::string_view text;  // what it means, for people
};

std::span<const StatusInfo> all_statuses();

// nullptr for a number that is no status of this layer.
const StatusInfo* find_status(StatusCode code);

// "0x1A": how numbers without a name are shown.
std::string hex_number(std::uint32_t value);

// The status's constant name, or "status 0x.." for a number that is none.
std::string status_name(StatusCode code);

// What the status means, with why it happened (`detail`) when that is known.
std::string status_meaning(StatusCode code, std::string_view detail = {});

}  // namespace velmora::can
